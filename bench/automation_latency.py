#!/usr/bin/env python3
"""Times the automation service's Execute of the self-test document on a
simulated ESC/POS printer (loopback TCP), with the service already running
(warm), against the same task through the command line. Needs dbus-daemon
and Debian's python3-dbus (/usr/bin/python3). Run from the repository after
a release build:

    cmake --preset release && cmake --build --preset release
    /usr/bin/python3 bench/automation_latency.py [RUNS]
"""
import os, statistics, subprocess, sys, tempfile, time

import dbus

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "release", "bin")
BENCH = os.path.join(ROOT, "build", "release", "bench")
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 41

tmp = tempfile.mkdtemp(prefix="tavrix-dbus-bench-")
env = dict(os.environ, XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache", XDG_RUNTIME_DIR=tmp,
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + tmp + "/bus")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
with open(tmp + "/bus.conf", "w") as f:
    f.write('<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>'
            '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
            '<allow own="*"/></policy></busconfig>' % tmp)
bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + tmp + "/bus.conf"], env=env)
while not os.path.exists(tmp + "/bus"):
    time.sleep(0.01)

sim = subprocess.Popen([os.path.join(BIN, "tavrix-sim"), "pty"], stdout=subprocess.PIPE, text=True)
port = sim.stdout.readline().split()[1]
prn = subprocess.Popen([os.path.join(BIN, "tavrix-sim"), "escpos", "--port", "0"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
prn_addr = prn.stdout.readline().split()[1]
db, doc_packet = subprocess.check_output([os.path.join(BENCH, "bench_prepare"), port, prn_addr], env=env,
                                         text=True).splitlines()
doc, out = os.path.join(tmp, "doc.json"), os.path.join(tmp, "out.json")
with open(doc, "w") as f:
    f.write(doc_packet)

cli = []
for _ in range(RUNS):
    t0 = time.perf_counter()
    rc = subprocess.run([os.path.join(BIN, "tavrix"), doc, out], env=env).returncode
    cli.append(time.perf_counter() - t0)
    assert rc == 0, open(out, encoding="utf-8-sig").read()

service = subprocess.Popen([os.path.join(BIN, "tavrix"), "-AUTOMATION"], env=env)
os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
conn = dbus.SessionBus()
for _ in range(50):
    if conn.name_has_owner("Lumetra.Tavrix"):
        break
    time.sleep(0.05)
tavrix = dbus.Interface(conn.get_object("Lumetra.Tavrix", "/Lumetra/Tavrix"), "Lumetra.ITavrix")
answer = tavrix.Execute(doc_packet, timeout=60)  # warm: the service runs, the first task took the lock
assert '"res":0' in answer, answer
calls = []
for _ in range(RUNS):
    t0 = time.perf_counter()
    answer = tavrix.Execute(doc_packet, timeout=60)
    calls.append(time.perf_counter() - t0)
    assert '"res":0' in answer, answer
print(f"print self-test document, median of {RUNS}: command line {statistics.median(cli)*1000:.2f} ms, "
      f"automation Execute (warm service) {statistics.median(calls)*1000:.2f} ms")
for p in (service, prn, sim, bus):
    p.terminate()
    p.wait()
