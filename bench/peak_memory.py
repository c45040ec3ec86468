"""Peak memory by concurrent scrapes, for `make bench` (called by
bench/run_bench.py).

For the ~200 and ~2,000-sample definitions of run_bench.py (every lifetime
3600 s, so every answer comes from the cache): a fresh exporter per
connection count, its resident set (VmRSS, RssAnon) 1 s after listening
(idle), after the first scrape (warm) and the peak (VmHWM) after wrk with
that many connections for a few seconds, with requests/s and CPU per
request. The growth over the connections shows what each concurrent
scrape holds.

Environment: BENCH_PEAK_CONNECTIONS (default "1,8,32,64"), BENCH_PEAK=0
skips it.
"""

import os
import signal
import subprocess
import time

HEADER = ("| samples | connections | idle RSS (MiB) | idle anonymous (MiB) | after the first scrape (MiB) "
          "| peak RSS, VmHWM (MiB) | req/s | CPU µs/req |")


def run(args, build, h):
    """Markdown lines and the commands run."""
    counts = [int(c) for c in os.environ.get("BENCH_PEAK_CONNECTIONS", "1,8,32,64").split(",") if c.strip()]
    seconds = min(args.seconds, 5)
    work = os.path.join(build, "bench")
    rows, commands = [], []
    for wanted in args.sets:
        defs = os.path.join(work, "defs-%d.json" % wanted)
        hosts, _ = h.write_definitions(defs, wanted)
        router = subprocess.Popen([os.path.join(work, "bench_router"), "-hosts", str(hosts),
                                   "-username", h.USER, "-password", h.PASSWORD], stdout=subprocess.PIPE, text=True)
        url = router.stdout.readline().split()[-1]
        try:
            for c in counts:
                h.log("peak memory: ~%d samples, %d connections" % (wanted, c))
                port = h.free_port()
                argv = [os.path.join(build, "zavrik_exporter"), "-nolua", "-gateway-url", url, "-username", h.USER,
                        "-password", h.PASSWORD, "-metrics-file", defs, "-listen-address", "127.0.0.1:%d" % port]
                s = h.Server("ours", argv, port)
                try:
                    time.sleep(max(0.0, s.ready_at + 1 - time.monotonic()))
                    idle = h.memory(s.proc.pid)
                    deadline = time.monotonic() + 30
                    while not any(l.startswith("gateway_lan_host_active") for l in h.sample_lines(h.fetch(port)[2])):
                        if time.monotonic() > deadline:
                            raise RuntimeError("no host samples after 30 s")
                        time.sleep(0.05)
                    warm = h.memory(s.proc.pid)
                    load = ("%d connections" % c, ["-t%d" % min(4, c), "-c%d" % c], [])
                    h.measure(s, load, seconds)
                    after = h.memory(s.proc.pid)
                    r = s.runs[load[0]][0]
                    rows.append("| %d | %d | %s | %s | %s | %s | %.0f | %.1f |" % (
                        wanted, c, h.mib(idle["rss"]), h.mib(idle["anon"]), h.mib(warm["rss"]), h.mib(after["hwm"]),
                        r["rps"], r["cpu_us"]))
                finally:
                    s.stop()
        finally:
            router.send_signal(signal.SIGTERM)
            router.wait()
    commands.append("bench/peak_memory.py: per connection count %s, wrk -tN -cN -d%ds URL on a fresh exporter" %
                    (",".join(map(str, counts)), seconds))
    lines = ["## Peak memory by concurrent scrapes", "",
             "A fresh exporter per row (bench/peak_memory.py): its resident set 1 s after listening, after the first "
             "scrape (descriptions and every result loaded) and its peak after wrk at that many connections for "
             "%d s. Concurrent requests for answers of 128 KiB and more share one answer made after they came "
             "(serving/shared_answer.h); smaller ones are made for each request." % seconds, "",
             HEADER, "|---|---|---|---|---|---|---|---|"] + rows + [""]
    return lines, commands
