"""The router path as a user's Prometheus sees it (build/bench/router_timing):
the simulated router at 0, 50, 300 and 1,000 ms per answer, the shipped TR-064
definitions, a scrape every 15 s with a scrape timeout of 10 s, from the
collector's start. Hooked into run_bench.py; BENCH_ROUTER_TIMING=0 skips it,
BENCH_ROUTER_SECONDS sets the length of each run (600, or 120 with
BENCH_QUICK=1; all latencies run at once), BENCH_ROUTER_PARALLEL the cold-path
settings compared (default "1")."""

import os
import subprocess


def run(args, build, log):
    exe = os.path.join(build, "bench", "router_timing")
    if not os.path.exists(exe):
        return [], []
    seconds = int(os.environ.get("BENCH_ROUTER_SECONDS", "") or (120 if args.quick else 600))
    settings = [s.strip() for s in os.environ.get("BENCH_ROUTER_PARALLEL", "1").split(",") if s.strip()]
    lines = ["## Router timing", "",
             "Scrapes as a user's Prometheus sees them (bench/router_timing): the simulated router answering "
             "every request after the latency given, the shipped TR-064 definitions, the collector from its "
             "start (descriptions, then scrapes back to back until one carries every sample: warm), then one "
             "scrape every 15 s with a 10 s scrape timeout for %d s from the start. Requests per key per lifetime: "
             "the control requests of one key once warm, times its lifetime, over the time; only keys whose "
             "lifetime fits twice in that time." % seconds, ""]
    commands = []
    for p in settings:
        argv = [exe, "-seconds", str(seconds), "-interval", "15", "-timeout", "10", "-parallel", p]
        log("router timing, %s at once" % p)
        out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
        lines += ["Requests at once per router on the cold path: %s." % p, "", out.rstrip(), ""]
        commands.append(" ".join([os.path.relpath(exe, os.path.dirname(build))] + argv[1:]))
    return lines, commands
