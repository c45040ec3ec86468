"""The router path as a user's Prometheus sees it (build/bench/router_timing):
the simulated router at 0, 50, 300 and 1,000 ms per answer, the shipped TR-064
definitions, a scrape every 15 s with a scrape timeout of 10 s, from the
collector's start. Hooked into run_bench.py; BENCH_ROUTER_TIMING=0 skips it,
BENCH_ROUTER_SECONDS sets the length of each run (600, or 120 with
BENCH_QUICK=1), BENCH_ROUTER_PARALLEL the cold-path settings compared
(default "1,8": one request at a time and the default). Every latency and
every setting runs at once, each its own router on a loopback port of its
own, so the whole table takes one run's length."""

import os
import subprocess


def run(args, build, log):
    exe = os.path.join(build, "bench", "router_timing")
    if not os.path.exists(exe):
        return [], []
    seconds = int(os.environ.get("BENCH_ROUTER_SECONDS", "") or (120 if args.quick else 600))
    settings = [s.strip() for s in os.environ.get("BENCH_ROUTER_PARALLEL", "1,8").split(",") if s.strip()]
    lines = ["## Router timing", "",
             "Scrapes as a user's Prometheus sees them (bench/router_timing): the simulated router answering "
             "every request after the latency given, the shipped TR-064 definitions, the collector from its "
             "start (descriptions, then scrapes back to back until one carries every sample: warm), then one "
             "scrape every 15 s with a 10 s scrape timeout for %d s from the start. Requests per key per lifetime: "
             "the key's lifetime over its mean interval between fetches once warm (a request repeated after a "
             "digest challenge is the same fetch), for keys fetched at least three times." % seconds, ""]
    commands, runs = [], []
    for p in settings:
        argv = [exe, "-seconds", str(seconds), "-interval", "15", "-timeout", "10", "-parallel", p]
        log("router timing, %s at once" % p)
        runs.append((p, subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)))
        commands.append(" ".join([os.path.relpath(exe, os.path.dirname(build))] + argv[1:]))
    for p, proc in runs:
        out, _ = proc.communicate()
        if proc.returncode != 0:
            raise subprocess.CalledProcessError(proc.returncode, proc.args)
        lines += ["Requests at once per router on the cold path: %s." % p, "", out.rstrip(), ""]
    return lines, commands
