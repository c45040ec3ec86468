"""Probes of many targets, for `make bench` (called by bench/run_bench.py).

N simulated routers (one bench_router process, -routers N) and two
exporters (-nolua, the ~200-sample definitions of run_bench.py, every
lifetime 3600 s), both with the main router on router 0: one with an empty
targets file, one naming the N routers. Memory (RSS and anonymous RSS) of
both once every router's descriptions have loaded and 1 s has passed
(idle), and again after one /metrics scrape and, for the second, one probe
of every target (after a probe round); the difference over N is the memory
per target. Then CPU per request (utime + stime from /proc) under wrk at
one connection for a cached /metrics scrape, a cached probe of one target
with the same definitions, and cached probes cycling through all N targets,
in alternating rounds; and the requests the routers saw meanwhile (none:
every answer from the caches).

Environment: BENCH_PROBE_TARGETS (default 100); BENCH_PROBES=0 skips it.
"""

import os
import signal
import subprocess
import threading
import time
import json

ROUTER_PASSWORD_ENV = "BENCH_ROUTER_PASSWORD"


class Exporter:
    """The exporter with a targets file, its standard output counted for
    "services loaded" lines."""

    def __init__(self, h, argv, port, stderr=subprocess.PIPE):
        self.port = port
        self.argv = argv
        env = dict(os.environ, **{ROUTER_PASSWORD_ENV: h.PASSWORD})
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=stderr, text=True, env=env)
        self.loaded = 0
        self.lines = []
        self._cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        h.wait_listening(port, self.proc)

    def _read(self):
        for line in self.proc.stdout:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                if line.endswith("services loaded\n"):
                    self.loaded += 1
                    self._cv.notify_all()

    def wait_loaded(self, count, timeout=120):
        with self._cv:
            if not self._cv.wait_for(lambda: self.loaded >= count, timeout):
                raise RuntimeError("%d of %d routers loaded; last lines: %s" % (self.loaded, count, self.lines[-5:]))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def target_name(i):
    return "t%03d" % i


def write_cycle(h, path, n):
    """A wrk script probing targets 0 to n-1 in turn; returns path."""
    with open(path, "w") as f:
        f.write('dofile("%s")\n' % os.path.join(h.ROOT, "bench", "wrk_report.lua"))
        f.write("local i = 0\nrequest = function()\n"
                "  local path = string.format(\"/probe?target=t%%03d\", i %% %d)\n"
                "  i = i + 1\n  return wrk.format(nil, path)\nend\n" % n)
    return path


def cpu_per_request(h, exporter, path, script, seconds):
    before = h.cpu_ticks(exporter.proc.pid)
    r = h.wrk(exporter.port, ["-t1", "-c1"], [], seconds, path=path, script=script)
    after = h.cpu_ticks(exporter.proc.pid)
    secs = r["duration_us"] / 1e6
    errors = sum(r["errors"].values())
    return {"cpu_us": (after - before) / h.CLK_TCK * 1e6 / max(1, r["requests"]),
            "rps": r["requests"] / secs, "requests": r["requests"], "errors": errors,
            "bytes_per_answer": r["bytes"] / max(1, r["requests"])}


def run(args, build, h):
    """Returns the report's section (markdown lines) and the commands run."""
    n = h.env_int("BENCH_PROBE_TARGETS", 100)
    work = os.path.join(build, "bench")
    defs = os.path.join(work, "defs-probe.json")
    hosts, _ = h.write_definitions(defs, 200)
    h.log("== probes: %d targets, %d hosts each" % (n, hosts))

    router_argv = [os.path.join(work, "bench_router"), "-routers", str(n), "-hosts", str(hosts),
                   "-username", h.USER, "-password", h.PASSWORD]
    router = subprocess.Popen(router_argv, stdout=subprocess.PIPE, text=True)
    exporters = []
    try:
        urls = [router.stdout.readline().split()[-1] for _ in range(n)]
        empty = os.path.join(work, "targets-none.json")
        with open(empty, "w") as f:
            json.dump({"targets": {}}, f)
        full = os.path.join(work, "targets-%d.json" % n)
        with open(full, "w") as f:
            json.dump({"targets": {target_name(i): {"gatewayUrl": url, "username": h.USER,
                                                    "passwordEnv": ROUTER_PASSWORD_ENV, "nolua": True,
                                                    "metricsFile": defs}
                                   for i, url in enumerate(urls)}}, f, indent=1)

        def start(targets_file):
            port = h.free_port()
            argv = [os.path.join(build, "zavrik_exporter"), "-nolua", "-gateway-url", urls[0], "-username", h.USER,
                    "-password", h.PASSWORD, "-metrics-file", defs, "-targets-file", targets_file,
                    "-listen-address", "127.0.0.1:%d" % port]
            e = Exporter(h, argv, port)
            exporters.append(e)
            return e

        base = start(empty)
        base.wait_loaded(1)
        time.sleep(1)
        base_idle = h.memory(base.proc.pid)
        h.fetch(base.port)
        time.sleep(0.5)
        base_after = h.memory(base.proc.pid)
        base.stop()

        many = start(full)
        t0 = time.monotonic()
        many.wait_loaded(n + 1)
        loaded_s = time.monotonic() - t0
        time.sleep(1)
        many_idle = h.memory(many.proc.pid)
        _, _, body = h.fetch(many.port)
        metrics_samples = sum(1 for l in h.sample_lines(body) if l.startswith("gateway_"))
        probe_samples = None
        for i in range(n):
            _, _, answer = h.fetch(many.port, path="/probe?target=" + target_name(i))
            got = sum(1 for l in h.sample_lines(answer) if l.startswith("gateway_"))
            if got != metrics_samples:
                raise RuntimeError("probe of %s: %d samples, /metrics %d" % (target_name(i), got, metrics_samples))
            probe_samples = len(h.sample_lines(answer))
        time.sleep(0.5)
        many_after = h.memory(many.proc.pid)
        h.log("  idle RSS %s -> %s KiB, after a round %s -> %s KiB" %
              (base_idle["rss"], many_idle["rss"], base_after["rss"], many_after["rss"]))

        # Cached answers only: the router is asked nothing from here on.
        h.router_requests(router)
        cycle = write_cycle(h, os.path.join(work, "probe_cycle.lua"), n)
        loads = [("/metrics", "/metrics", None),
                 ("/probe, one target", "/probe?target=" + target_name(0), None),
                 ("/probe, %d targets in turn" % n, "/probe?target=" + target_name(0), cycle)]
        runs = {name: [] for name, _, _ in loads}
        for rnd in range(args.rounds):
            order = loads if rnd % 2 == 0 else list(reversed(loads))
            for name, path, script in order:
                r = cpu_per_request(h, many, path, script, args.seconds)
                h.log("  %-28s %9.0f req/s  %7.1f us CPU/req  errors %d" % (name, r["rps"], r["cpu_us"], r["errors"]))
                runs[name].append(r)
        during = h.router_requests(router)
        threads = h.memory(many.proc.pid)["threads"]
    finally:
        for e in exporters:
            e.stop()
        router.send_signal(signal.SIGTERM)
        router.wait()

    best = {name: min(rs, key=lambda r: r["cpu_us"]) for name, rs in runs.items()}
    metrics_cpu = best["/metrics"]["cpu_us"]
    md = []
    w = md.append
    w("")
    w("## Probes: %d targets" % n)
    w("")
    w("%d simulated routers (%d hosts each), one exporter with a targets file naming them all (-nolua, the "
      "~200-sample definitions, every lifetime 3600 s), its main router the first of them; beside it the same "
      "exporter with an empty targets file. All %d descriptions loaded %.1f s after start. A probe answers "
      "%d samples (%d of the router), /metrics %d of the router and the exporter's own and process metrics. "
      "Requests to the routers during the loads: %d. Exporter threads after the loads: %d." %
      (n, hosts, n + 1, loaded_s, probe_samples, metrics_samples, metrics_samples, during, threads))
    w("")
    w("| memory | no targets | %d targets | per target |" % n)
    w("|---|---|---|---|")
    for label, a, b in [("idle RSS (KiB)", base_idle["rss"], many_idle["rss"]),
                        ("idle anonymous RSS (KiB)", base_idle["anon"], many_idle["anon"]),
                        ("RSS after a probe round (KiB)", base_after["rss"], many_after["rss"]),
                        ("anonymous RSS after a probe round (KiB)", base_after["anon"], many_after["anon"])]:
        w("| %s | %d | %d | %.1f |" % (label, a, b, (b - a) / n))
    w("")
    w("Idle means every router's descriptions loaded and 1 s passed; after a probe round, one /metrics scrape "
      "and one probe of every target (both exporters had the /metrics scrape).")
    w("")
    w("| load, wrk 1 connection, cached | req/s | CPU µs/req | × /metrics | bytes/answer | errors |")
    w("|---|---|---|---|---|---|")
    for name, _, _ in loads:
        r = best[name]
        w("| %s | %.0f | %.1f | %s | %.0f | %d |" % (name, r["rps"], r["cpu_us"], h.ratio(r["cpu_us"], metrics_cpu),
                                                   r["bytes_per_answer"], sum(x["errors"] for x in runs[name])))
    w("")
    w("Figures of each load's round with the least CPU per request (%d round(s), alternating)." % args.rounds)
    commands = [" ".join(h.rel(a) if a.startswith(h.ROOT) else a for a in router_argv),
                " ".join(h.rel(a) if a.startswith(h.ROOT) else a for a in many.argv),
                "wrk -t1 -c1 -d%ds --timeout 10s -s bench/wrk_report.lua URL (/metrics, /probe?target=t000; "
                "%s cycling the targets)" % (args.seconds, h.rel(cycle))]
    return md, commands
