"""What one exporter costs per router, for 1 to 10,000 probed routers (called
by bench/run_bench.py; also runs by itself).

For each count N: N simulated routers (bench_router -spread, at most 500
per process, which answers for them with 72 workers), each on a
loopback address of its own (127.10.x.y) with an account of its own (its
password in a file of its own), and an exporter
(-nolua, the ~200-sample definitions of run_bench.py, every lifetime 3600
s) whose targets file names them all, its main router the first of them.
Measured: the time and the exporter's CPU from start to every description
loaded and the most requests one router was answering at a time meanwhile;
then, 1 s later
(idle), RSS, anonymous RSS, threads and open descriptors, and RSS per target
against the same exporter with an empty targets file; the same after one
probe of every target (16 at a time); CPU per request under wrk at one
connection of a cached /metrics scrape and of cached probes cycling through
all N targets, and their ratio.

Environment: BENCH_SCALE_TARGETS (default "1,100,1000,10000"); BENCH_SCALE=0
skips it in make bench.

    python3 bench/scale_bench.py [--build build] [--counts 1,100] [--seconds 5] [--no-probes]
"""

import argparse
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_bench  # noqa: E402

PER_PROCESS = 500
HEADER = ("| targets | time to all loaded | CPU to all loaded | most at once to one router | idle RSS | per target | anonymous | threads | descriptors "
          "| RSS after a probe of each | per target | threads then | CPU/req /metrics | CPU/req probes cycling "
          "| × /metrics |")


def start_routers(h, build, n, hosts):
    """The routers' processes and their base URLs, router i's at index i."""
    procs, urls = [], []
    for first in range(0, n, PER_PROCESS):
        count = min(PER_PROCESS, n - first)
        p = subprocess.Popen([os.path.join(build, "bench", "bench_router"), "-routers", str(count), "-spread",
                              str(first), "-hosts", str(hosts), "-username", h.USER, "-password", h.PASSWORD],
                             stdout=subprocess.PIPE, text=True)
        procs.append(p)
        urls += [p.stdout.readline().split()[-1] for _ in range(count)]
    return procs, urls


def most_at_once(routers):
    """The most requests one router answered at a time so far, of all the processes."""
    most = 0
    for r in routers:
        r.send_signal(signal.SIGUSR1)
        line = r.stdout.readline()  # "requests: N (at most M at once to one router)"
        most = max(most, int(line.split("at most ")[1].split()[0]))
    return most


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(h, build, work, n, defs, hosts, seconds, probes=True):
    routers, urls = start_routers(h, build, n, hosts)
    exporters = []
    try:
        targets = {}
        for i, url in enumerate(urls):
            pw = os.path.join(work, "password-%d" % i)
            with open(os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                f.write("%s-%d\n" % (h.PASSWORD, i))
            targets[probe_bench.target_name(i)] = {"gatewayUrl": url, "username": "%s-%d" % (h.USER, i),
                                                   "passwordFile": pw, "nolua": True, "metricsFile": defs}
        full = os.path.join(work, "targets-%d.json" % n)
        empty = os.path.join(work, "targets-none.json")
        for path, content in ((full, targets), (empty, {})):
            with open(path, "w") as f:
                json.dump({"targets": content}, f)

        def start(targets_file):
            port = h.free_port()
            argv = [os.path.join(build, "zavrik_exporter"), "-nolua", "-gateway-url", urls[0], "-username",
                    "%s-0" % h.USER, "-password", "%s-0" % h.PASSWORD, "-metrics-file", defs, "-targets-file",
                    targets_file, "-listen-address", "127.0.0.1:%d" % port]
            # Its error lines into a file: a pipe nobody reads would stop it once full.
            with open(os.path.join(work, "exporter-%d.err" % n), "a") as err:
                e = probe_bench.Exporter(h, argv, port, stderr=err)
            exporters.append(e)
            return e

        base = start(empty)
        base.wait_loaded(1)
        time.sleep(1)
        h.fetch(base.port)
        base_mem = h.memory(base.proc.pid)
        base.stop()

        t0 = time.monotonic()
        many = start(full)
        many.wait_loaded(n + 1, timeout=900)
        loaded_s = time.monotonic() - t0
        loaded_cpu = cpu_seconds(many.proc.pid)
        loading_most = most_at_once(routers)
        time.sleep(1)
        h.fetch(many.port)
        idle = h.memory(many.proc.pid)
        idle["fds"] = descriptors(many.proc.pid)
        if not probes:
            return "| %d | %.2f s | %.1f s | %d | %s MiB | %.1f KiB | %s MiB | %d | %d | — | — | — | — | — | — |" % (
                n, loaded_s, loaded_cpu, loading_most, h.mib(idle["rss"]), (idle["rss"] - base_mem["rss"]) / n,
                h.mib(idle["anon"]), idle["threads"], idle["fds"])

        def probe(i):
            status, _, _ = h.fetch(many.port, path="/probe?target=" + probe_bench.target_name(i))
            return status

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            bad = sum(1 for s in pool.map(probe, range(n)) if s != 200)
        if bad:
            raise RuntimeError("%d of %d probes failed" % (bad, n))
        # Each router's own account worked: its probe has the router samples /metrics has.
        _, _, body = h.fetch(many.port)
        want = sum(1 for l in h.sample_lines(body) if l.startswith("gateway_"))
        for i in sorted({0, n // 2, n - 1}):
            _, _, answer = h.fetch(many.port, path="/probe?target=" + probe_bench.target_name(i))
            got = sum(1 for l in h.sample_lines(answer) if l.startswith("gateway_"))
            if got != want:
                raise RuntimeError("probe of %s: %d router samples, /metrics %d" % (probe_bench.target_name(i), got, want))
        time.sleep(1)
        after = h.memory(many.proc.pid)

        cycle = probe_bench.write_cycle(h, os.path.join(work, "scale_cycle.lua"), n)
        metrics = probe_bench.cpu_per_request(h, many, "/metrics", None, seconds)
        probes = probe_bench.cpu_per_request(h, many, "/probe?target=t000", cycle, seconds)
    finally:
        for e in exporters:
            e.stop()
        for r in routers:
            r.send_signal(signal.SIGKILL)
            r.wait()
    h.log("  %d targets: loaded in %.1f s, idle RSS %d KiB, after probes %d KiB" %
          (n, loaded_s, idle["rss"], after["rss"]))
    return "| %d | %.2f s | %.1f s | %d | %s MiB | %.1f KiB | %s MiB | %d | %d | %s MiB | %.1f KiB | %d | %.0f µs | %.0f µs | %s |" % (
        n, loaded_s, loaded_cpu, loading_most, h.mib(idle["rss"]), (idle["rss"] - base_mem["rss"]) / n, h.mib(idle["anon"]),
        idle["threads"], idle["fds"], h.mib(after["rss"]), (after["rss"] - base_mem["rss"]) / n, after["threads"],
        metrics["cpu_us"],
        probes["cpu_us"], h.ratio(probes["cpu_us"], metrics["cpu_us"]))


def run(build, h, counts, seconds=5, probes=True):
    """The report's section (markdown lines) and the commands run."""
    work = tempfile.mkdtemp(prefix="scale-bench-")
    defs = os.path.join(work, "defs.json")
    hosts, _ = h.write_definitions(defs, 200)
    rows = []
    for n in counts:
        h.log("== scale: %d targets" % n)
        rows.append(measure(h, build, work, n, defs, hosts, seconds, probes))
    md = ["", "## Scale: one exporter, 1 to %d probed routers" % max(counts), "",
          "Each router simulated on a loopback address of its own with an account of its own; per target is "
          "the RSS above the same exporter's with an empty targets file, over the targets. Load average at the "
          "end: %s." % " ".join(open("/proc/loadavg").read().split()[:3]),
          "", HEADER, "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"] + rows + [""]
    commands = ["build/bench/bench_router -routers 500 -spread FIRST -hosts %d -username %s -password %s"
                % (hosts, h.USER, h.PASSWORD),
                "bench/scale_bench.py --counts %s" % ",".join(str(c) for c in counts)]
    return md, commands


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                                    "build"))
    ap.add_argument("--counts", default=os.environ.get("BENCH_SCALE_TARGETS", "1,100,1000,10000"))
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--no-probes", action="store_true", help="the start and the loads only")
    args = ap.parse_args()
    import run_bench
    md, _ = run(args.build, run_bench, [int(c) for c in args.counts.split(",")], args.seconds, not args.no_probes)
    print("\n".join(md))


if __name__ == "__main__":
    main()
