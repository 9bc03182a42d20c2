#!/usr/bin/env python3
"""Times a headless command-line task of tavrix against a bare program that
does only the irreducible work of one task, side by side and alternating,
and reports medians, peak memory and the CPU used while a task waits 5 s for
a silent device. The printing task prints the self-test document on a
simulated ESC/POS printer on loopback TCP; its bare program sends the same
bytes in one write. Run from the repository after a release build:

    cmake --preset release && cmake --build --preset release
    bench/cli_task.py [RUNS]

TAVRIX=PATH times another build of the program (for example an older one)
on the tasks it runs with real drivers.
"""
import os, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "release", "bin")
BENCH = os.path.join(ROOT, "build", "release", "bench")
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 21

tmp = tempfile.mkdtemp(prefix="tavrix-bench-")
env = dict(os.environ, XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache", XDG_RUNTIME_DIR=tmp)
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)

sim = subprocess.Popen([os.path.join(BIN, "tavrix-sim"), "pty"], stdout=subprocess.PIPE, text=True)
port = sim.stdout.readline().split()[1]

def printer(port, *more):
    p = subprocess.Popen([os.path.join(BIN, "tavrix-sim"), "escpos", "--port", str(port), *more],
                         stdout=subprocess.PIPE, text=True)
    return p, p.stdout.readline().split()[1]

def stop(proc):
    proc.terminate()
    proc.communicate()

raw = os.path.join(tmp, "document.bin")
prn, prn_addr = printer(0, "--raw", raw)
db, doc_packet = subprocess.check_output([os.path.join(BENCH, "bench_prepare"), port, prn_addr], env=env,
                                         text=True).splitlines()

def packet(device):
    path = os.path.join(tmp, device + ".json")
    with open(path, "w") as f:
        f.write('{"ver":4,"source":"BENCH","device":"%s","tag":1,"dt":"1","sign":"",'
                '"type":1,"fiscal":{"casher":"a","cpwd":"1","task":10}}' % device)
    return path

def timed(cmd):
    """Wall seconds, user+sys CPU seconds and exit code of one run."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    return wall, ru.ru_utime + ru.ru_stime, os.waitstatus_to_exitcode(status)

def peak_rss_mb(cmd):
    """Peak RSS of one run, through time(1): a child's own figure would count the Python it was forked from."""
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(p.stderr.strip().splitlines()[-1]) / 1024

def compare(name, tav_cmd, bare_cmd):
    """Medians of wall and CPU time; the CPU ratio holds better on a busy machine."""
    tav, bare = [], []
    for _ in range(RUNS):  # alternating, so that load changes hit both alike
        tav.append(timed(tav_cmd))
        bare.append(timed(bare_cmd))
    mt, mb = statistics.median(r[0] for r in tav), statistics.median(r[0] for r in bare)
    ct, cb = statistics.median(r[1] for r in tav), statistics.median(r[1] for r in bare)
    print(f"{name}: tavrix {mt*1000:.2f} ms (exit {tav[0][2]}), bare {mb*1000:.2f} ms, ratio {mt/mb:.2f}; "
          f"CPU tavrix {ct*1000:.2f} ms, bare {cb*1000:.2f} ms, ratio {ct/cb:.2f}; "
          f"peak RSS tavrix {peak_rss_mb(tav_cmd):.1f} MB, bare {peak_rss_mb(bare_cmd):.1f} MB")

out = os.path.join(tmp, "out.json")
tavrix = os.environ.get("TAVRIX") or os.path.join(BIN, "tavrix")
tavrix_bench = os.path.join(BENCH, "tavrix-bench")
bare = os.path.join(BENCH, "bare_task")

doc = os.path.join(tmp, "PRN.json")
with open(doc, "w") as f:
    f.write(doc_packet)
# the bytes the program sends for the document, for the bare program to send
if subprocess.run([tavrix, doc, out], env=env).returncode != 0:
    sim.terminate()
    stop(prn)
    sys.exit("the printing task failed: " + open(out, encoding="utf-8-sig").read())
stop(prn)
prn, _ = printer(prn_addr.rsplit(":", 1)[1])

# the program's start alone against the whole irreducible work of a task
compare("--version vs bare on unknown device", [tavrix, "--version"], [bare, db, packet("NOPE"), out])
compare("unknown device", [tavrix, packet("NOPE"), out], [bare, db, packet("NOPE"), out])
compare("print self-test document", [tavrix, doc, out], [bare, db, doc, out, prn_addr, raw])
if os.path.exists(tavrix_bench):
    compare("success", [tavrix_bench, packet("FAST"), out], [bare, db, packet("FAST"), out])
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", tavrix_bench, packet("SILENT"), out], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - t0
    rss, user, sys_ = p.stderr.strip().splitlines()[-1].split()
    cpu = float(user) + float(sys_)
    print(f"silent device: {wall:.2f} s wall, {cpu*1000:.0f} ms CPU ({100*cpu/wall:.2f} % of a core), "
          f"peak RSS {int(rss)/1024:.1f} MB, exit {p.returncode}")
else:
    print("success, silent device: build tavrix-bench for them")
sim.terminate()
stop(prn)
