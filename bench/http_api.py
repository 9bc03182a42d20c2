#!/usr/bin/env python3
"""Times the local HTTP API of "tavrix -HTTP" (not a test):

  * the self-test document printed on a simulated ESC/POS printer (loopback
    TCP) through POST /v1/execute on a warm service, against the same task
    through the command line (a new process each time);
  * GET /v1/health requests per second on loopback (two client processes,
    each on one kept-alive connection with pipelined requests).

    cmake --preset release && cmake --build --preset release
    bench/http_api.py [RUNS]

BUILD=asan times build/asan instead (sanitizers: slower, for a rough look).
"""
import http.client, multiprocessing, os, socket, sqlite3, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", os.environ.get("BUILD", "release"))
BIN, BENCH = os.path.join(BUILD, "bin"), os.path.join(BUILD, "bench")
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 21
HEALTH_SECONDS = 3

tmp = tempfile.mkdtemp(prefix="tavrix-http-bench-")
env = dict(os.environ, XDG_DATA_HOME=tmp + "/data", XDG_CACHE_HOME=tmp + "/cache", XDG_RUNTIME_DIR=tmp,
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + tmp + "/no-bus")
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)

def started(cmd):
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=env)
    return p, p.stdout.readline().split()[1]

tavrix = os.path.join(BIN, "tavrix")
out = os.path.join(tmp, "out.json")
sims = []
# The printing task needs the benchmark's database (bench_prepare, built with the benchmarks).
PRINTING = os.path.exists(os.path.join(BENCH, "bench_prepare"))
if PRINTING:
    silent, silent_path = started([os.path.join(BIN, "tavrix-sim"), "pty"])
    prn, prn_addr = started([os.path.join(BIN, "tavrix-sim"), "escpos", "--port", "0"])
    sims = [silent, prn]
    db, doc_packet = subprocess.check_output([os.path.join(BENCH, "bench_prepare"), silent_path, prn_addr],
                                             env=env, text=True).splitlines()
    doc = os.path.join(tmp, "PRN.json")
    with open(doc, "w") as f:
        f.write(doc_packet)
else:
    print("no %s: the printing comparison is skipped (build the benchmarks)" % os.path.join(BENCH, "bench_prepare"))
    subprocess.run([tavrix, "--journal"], env=env, stdout=subprocess.DEVNULL, check=True)  # makes the database
    db = os.path.join(tmp, "data", "ORVANE", "Tavrix", "main.s3db")

def ms(seconds):
    return f"{seconds * 1000:.1f} ms"

# the command line: a new process for every task
cli = []
if PRINTING:
    subprocess.run([tavrix, doc, out], env=env, check=True)  # warm the disk cache
for _ in range(RUNS if PRINTING else 0):
    t0 = time.perf_counter()
    subprocess.run([tavrix, doc, out], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cli.append(time.perf_counter() - t0)

# the service, warm: one kept-alive connection
with sqlite3.connect(db) as c:
    for k, v in (("httpport", "0"), ("httprate", "0"), ("httpmaxconn", "64")):
        c.execute("INSERT OR REPLACE INTO setup (k, val) VALUES (?, ?)", (k, v))
hub = subprocess.Popen([tavrix, "-HTTP"], stdout=subprocess.PIPE, text=True, env=env)
port = int(hub.stdout.readline().rsplit(":", 1)[1])
token = open(os.path.join(tmp, "data", "ORVANE", "Tavrix", "http.token")).read().strip()
headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
conn = http.client.HTTPConnection("127.0.0.1", port)

def execute():
    conn.request("POST", "/v1/execute", doc_packet.encode(), headers)
    r = conn.getresponse()
    body = r.read()
    if r.status != 200 or b'"res":0' not in body:
        sys.exit("the printing task failed: %d %s" % (r.status, body[:300]))

for _ in range(3 if PRINTING else 0):
    execute()
api = []
for _ in range(RUNS if PRINTING else 0):
    t0 = time.perf_counter()
    execute()
    api.append(time.perf_counter() - t0)

def health_worker(args):
    """Responses counted in HEALTH_SECONDS on one connection, 50 pipelined requests at a time."""
    port, token = args
    s = socket.create_connection(("127.0.0.1", port))
    batch = ("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n\r\n" % token).encode() * 50
    done, buf, end = 0, b"", time.perf_counter() + HEALTH_SECONDS
    while time.perf_counter() < end:
        s.sendall(batch)
        want = done + 50
        while done < want:
            buf += s.recv(1 << 16)
            n = buf.count(b"HTTP/1.1 200 OK")
            done += n
            buf = buf[buf.rfind(b"HTTP/1.1 200 OK") + 1:] if n else buf
    s.close()
    return done

with multiprocessing.Pool(2) as pool:
    t0 = time.perf_counter()
    counts = pool.map(health_worker, [(port, token)] * 2)
    wall = time.perf_counter() - t0
hub.terminate()
hub.wait()
for p in sims:
    p.terminate()
    p.wait()

print(f"build: {BUILD}; {RUNS} runs each; {os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
if PRINTING:
    mc, ma = statistics.median(cli), statistics.median(api)
    print(f"self-test document: command line {ms(mc)} (min {ms(min(cli))}), /v1/execute warm {ms(ma)} "
          f"(min {ms(min(api))}); ratio {ma / mc:.2f} (goal <= 0.3)")
print(f"/v1/health: {sum(counts) / wall:.0f} requests/s on 2 connections (goal >= 5000)")
