#!/usr/bin/env python3
"""Times a headless command-line task of tavrix against a bare program that
does only the irreducible work of one task, side by side and alternating,
and reports medians, peak memory and the CPU used while a task waits 5 s for
a silent device. Run from the repository after a release build:

    cmake --preset release && cmake --build --preset release
    bench/cli_task.py [RUNS]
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
db = subprocess.check_output([os.path.join(BENCH, "bench_prepare"), port], env=env, text=True).strip()

def packet(device):
    path = os.path.join(tmp, device + ".json")
    with open(path, "w") as f:
        f.write('{"ver":4,"source":"BENCH","device":"%s","tag":1,"dt":"1","sign":"",'
                '"type":1,"fiscal":{"casher":"a","cpwd":"1","task":10}}' % device)
    return path

def timed(cmd):
    """Wall seconds, peak RSS in KB, user+sys CPU seconds of one run."""
    t0 = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M %U %S"] + cmd, env=env, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - t0
    rss, user, sys_ = p.stderr.strip().splitlines()[-1].split()
    return wall, int(rss), float(user) + float(sys_), p.returncode

def compare(name, tav_cmd, bare_cmd):
    tav, bare = [], []
    for _ in range(RUNS):  # alternating, so that load changes hit both alike
        tav.append(timed(tav_cmd))
        bare.append(timed(bare_cmd))
    mt, mb = statistics.median(r[0] for r in tav), statistics.median(r[0] for r in bare)
    print(f"{name}: tavrix {mt*1000:.1f} ms (exit {tav[0][3]}), bare {mb*1000:.1f} ms, ratio {mt/mb:.2f}; "
          f"peak RSS tavrix {max(r[1] for r in tav)/1024:.1f} MB, bare {max(r[1] for r in bare)/1024:.1f} MB")

out = os.path.join(tmp, "out.json")
tavrix = os.path.join(BIN, "tavrix")
tavrix_bench = os.path.join(BENCH, "tavrix-bench")
bare = os.path.join(BENCH, "bare_task")
compare("unknown device", [tavrix, packet("NOPE"), out], [bare, db, packet("NOPE"), out])
compare("success", [tavrix_bench, packet("FAST"), out], [bare, db, packet("FAST"), out])
wall, rss, cpu, rc = timed([tavrix_bench, packet("SILENT"), out])
print(f"silent device: {wall:.2f} s wall, {cpu*1000:.0f} ms CPU ({100*cpu/wall:.2f} % of a core), "
      f"peak RSS {rss/1024:.1f} MB, exit {rc}")
sim.terminate()
