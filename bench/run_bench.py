#!/usr/bin/env python3
"""The whole-exporter benchmark behind `make bench`.

Runs the exporter (-nolua) against the simulated router with generated
definition sets of about 200 and 2,000 samples, every lifetime 3600 s so
that after warm-up every scrape is served from the cache, side by side with
the Go reference exporter (ref-go) at the same sample count, in the same
run: wrk at 1 connection, 4 threads x 64 connections, and the same with
"Accept-Encoding: gzip", two rounds, alternating the servers. Per server and
load: requests/s, mean and p99 latency, CPU per request (utime + stime from
/proc/PID/stat around each load); per server: start-up time to listening,
idle RSS (1 s after listening), anonymous memory, peak RSS (VmHWM after the
loads) and the exporter's RSS per mapped file (smaps) before and after.
Then the router path (router_path_bench), probes of 100 targets
(bench/probe_bench.py: memory per target, CPU per cached probe against a
cached /metrics scrape), scrape CPU with TLS and basic authentication
against plain HTTP (bench/secure_bench.py) and the micro benchmarks
(bench/*_bench). The instructions per cached scrape, by part, come from
the exporter run under callgrind: repeatable where the timings on a shared
machine are not. Writes bench/RESULTS.md.

Environment: BENCH_QUICK=1 for a short run (200 samples, one round of 3 s
loads, short micro benchmarks); BENCH_SECONDS, BENCH_ROUNDS, BENCH_SETS
(e.g. "200,2000") override; BENCH_NO_MICRO=1 skips the micro benchmarks;
BENCH_PROFILE=1 records a perf profile of the exporter under the
64-connection load; BENCH_CALLGRIND=0 skips (with BENCH_QUICK, =1 adds)
counting the instructions per cached scrape with the exporter under
callgrind; BENCH_PROBES=0 skips the probes, BENCH_PROBE_TARGETS sets their
number; BENCH_SECURE=0 skips the scrapes with TLS and basic authentication;
BENCH_IDLE=0 skips what idle connections cost (bench/idle_connections.py);
BENCH_FLOOD=0 skips the scrapes during a flood of wrong passwords
(bench/auth_flood.py);
BENCH_SCALE=0 skips one exporter probing 1 to 10,000 routers
(bench/scale_bench.py), BENCH_SCALE_TARGETS sets the counts;
BENCH_ROUTER_TIMING=0 skips the scrape timing against a slow router
(bench/router_timing.py: BENCH_ROUTER_SECONDS, BENCH_ROUTER_PARALLEL);
BENCH_PEAK=0 skips the peak memory by concurrent scrapes
(bench/peak_memory.py: BENCH_PEAK_CONNECTIONS). Sections of the file
written by hand (headings this run does not write) are kept, after the
run's own.
REF_GO names the ref-go source folder.
"""

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request
import gzip

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")
USER, PASSWORD = "admin", "s3cret"
HOST_SERVICE = "urn:dslforum-org:service:Hosts:1"

LOADS = [
    ("1 connection", ["-t1", "-c1"], []),
    ("4 threads x 64 connections", ["-t4", "-c64"], []),
    ("64 connections, gzip", ["-t4", "-c64"], ["-H", "Accept-Encoding: gzip"]),
]


def rel(path):
    return os.path.relpath(path, ROOT)


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def env_int(name, default):
    v = os.environ.get(name, "")
    return int(v) if v.strip() else default


# --- definitions ---------------------------------------------------------

def write_definitions(path, hosts_wanted_samples):
    """The shipped WAN and DSL definitions, the host count and two index
    definitions over the hosts; every lifetime 3600 s. Returns the number of
    hosts that gives about the wanted number of definition samples."""
    with open(os.path.join(ROOT, "metrics.json")) as f:
        shipped = json.load(f)
    wan = [m for m in shipped if ":WAN" in m["service"]]
    hosts = [m for m in shipped if m["service"] == HOST_SERVICE]
    index = next(m for m in hosts if "actionArgument" in m)
    wired = json.loads(json.dumps(index))
    wired["result"] = "InterfaceType"
    wired["okValue"] = "Ethernet"
    wired["promDesc"] = {"fqName": "gateway_lan_host_wired",
                         "help": "Whether a known LAN host is connected by cable (1) or not (0).",
                         "varLabels": ["gateway", "HostName", "MACAddress", "IPAddress"]}
    defs = wan + hosts + [wired]
    for m in defs:
        m["cacheEntryTTL"] = 3600
    with open(path, "w") as f:
        json.dump(defs, f, indent=1)
    fixed = len(wan) + (len(hosts) - 1)
    return max(1, (hosts_wanted_samples - fixed) // 2), fixed


# --- processes -----------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def startup_times(argv_for_port, runs=5):
    """Seconds from start to listening, over several fresh starts."""
    times = []
    for _ in range(runs):
        port = free_port()
        proc = subprocess.Popen(argv_for_port(port), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            times.append(wait_listening(port, proc))
        finally:
            proc.kill()
            proc.wait()
    return sorted(times)


def wait_listening(port, proc, timeout=10.0):
    """Seconds until a TCP connect to port succeeds."""
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if proc.poll() is not None:
            raise RuntimeError("process ended before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return time.monotonic() - start
        except OSError:
            time.sleep(0.0005)
    raise RuntimeError("port %d never listened" % port)


def fetch(port, headers=None, path="/metrics"):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), headers=headers or {})
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.status, dict(r.headers), r.read()


def sample_lines(body):
    return [l for l in body.decode().splitlines() if l and not l.startswith("#")]


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14, 15)


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def smaps_by_file(pid):
    """RSS in KiB per mapped file (basename), anonymous mappings together."""
    out = {}
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                parts = line.split(None, 5)
                name = parts[5].strip() if len(parts) > 5 else ""
                if not name or name.startswith("[anon") or name == "[heap]":
                    name = "[anonymous, heap]"
                elif name.startswith("/"):
                    name = os.path.basename(name)
                current = name
            elif line.startswith("Rss:") and current is not None:
                out[current] = out.get(current, 0) + int(line.split()[1])
    return out


def memory(pid):
    return {"rss": status_kib(pid, "VmRSS"), "anon": status_kib(pid, "RssAnon"),
            "file": status_kib(pid, "RssFile"), "hwm": status_kib(pid, "VmHWM"),
            "threads": status_kib(pid, "Threads")}


class Server:
    def __init__(self, name, argv, port):
        self.name, self.argv, self.port = name, argv, port
        t0 = time.monotonic()
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.startup = wait_listening(port, self.proc)
        self.ready_at = t0 + self.startup
        self.runs = {}

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


def router_requests(router):
    """The requests the router served since the last call."""
    router.send_signal(signal.SIGUSR1)
    line = router.stdout.readline()
    if not line.startswith("requests: "):
        raise RuntimeError("router said %r" % line)
    return int(line.split()[1])


# --- instructions per scrape (callgrind) ----------------------------------

# What the table shows, by function name (inclusive instructions per call).
CALLGRIND_PARTS = [
    ("whole answer in the metrics handler", r"^serving::MetricsHandler::Serve\([^()]*\)$"),
    ("gathering, the collection pass included", r"^metrics::Registry::Gather\([^()]*\)$"),
    ("the collection pass", r"^exporter::ZavrikCollector::Collect\w*\([^()]*\)$"),
    ("text format", r"^metrics::WriteText\([^()]*\)$"),
    ("process metrics", r"ProcessCollector::Collect\([^()]*\)$"),
]


def callgrind_costs(path):
    """Inclusive instructions and calls per function name of a callgrind file."""
    names, calls, cost = {}, {}, {}
    cfn = None
    with open(path) as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3)
            if m.group(1) == "cfn":
                cfn = m.group(2)
        elif line.startswith("calls=") and cfn is not None and i + 1 < len(lines):
            n = int(line.split("=")[1].split()[0])
            c = int(lines[i + 1].split()[1])
            calls[cfn] = calls.get(cfn, 0) + n
            cost[cfn] = cost.get(cfn, 0) + c
            i += 1
        i += 1
    out = {}
    for k, n in calls.items():
        name = names.get(k, "")
        total = out.setdefault(name, [0, 0])
        total[0] += cost[k]
        total[1] += n
    return out


def callgrind_scrapes(argv_for_port, work, tag, scrapes=20):
    """Instructions per cached scrape by part, the exporter under callgrind."""
    if not shutil.which("valgrind") or not shutil.which("callgrind_control"):
        return None
    out = os.path.join(work, "callgrind-%s.out" % tag)
    for f in os.listdir(work):
        if f.startswith("callgrind-%s.out" % tag):
            os.remove(os.path.join(work, f))
    port = free_port()
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv_for_port(port),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port, proc, timeout=60)
        deadline = time.monotonic() + 60
        while not any(l.startswith("gateway_lan_host_active") for l in sample_lines(fetch(port)[2])):
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)
        for _ in range(2):
            fetch(port)
        subprocess.run(["callgrind_control", "-z", str(proc.pid)], capture_output=True, check=True)
        for _ in range(scrapes):
            fetch(port)
        subprocess.run(["callgrind_control", "-d", str(proc.pid)], capture_output=True, check=True)
        time.sleep(0.5)
    finally:
        proc.kill()
        proc.wait()
    dumps = sorted(f for f in os.listdir(work) if f.startswith("callgrind-%s.out." % tag))
    if not dumps:
        return None
    costs = callgrind_costs(os.path.join(work, dumps[-1]))
    result = {}
    for label, pattern in CALLGRIND_PARTS:
        # The matching function with the most instructions in all: a wrapper
        # and what it wraps may both match.
        found = [(c, n) for name, (c, n) in costs.items() if re.search(pattern, name) and n]
        result[label] = max(found)[0] / max(found)[1] if found else None
    return result


# --- wrk -----------------------------------------------------------------

def wrk(port, threads_conns, extra, seconds, path="/metrics", script=None):
    cmd = ["wrk"] + threads_conns + ["-d%ds" % seconds, "--timeout", "10s",
                                    "-s", script or os.path.join(ROOT, "bench", "wrk_report.lua")] + extra + \
          ["http://127.0.0.1:%d%s" % (port, path)]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith("WRK_JSON "):
            return json.loads(line[len("WRK_JSON "):])
    raise RuntimeError("wrk printed no summary:\n" + out)


def measure(server, load, seconds, perf_out=None):
    name, tc, extra = load
    before = cpu_ticks(server.proc.pid)
    perf = None
    if perf_out:
        perf = subprocess.Popen(["perf", "record", "-q", "-F", "999", "-g", "-o", perf_out,
                                 "-p", str(server.proc.pid), "--", "sleep", str(seconds)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    r = wrk(server.port, tc, extra, seconds)
    if perf:
        perf.wait()
    after = cpu_ticks(server.proc.pid)
    secs = r["duration_us"] / 1e6
    res = {"rps": r["requests"] / secs, "mean_ms": r["mean_us"] / 1000, "p99_ms": r["p99_us"] / 1000,
           "cpu_us": (after - before) / CLK_TCK * 1e6 / max(1, r["requests"]),
           "requests": r["requests"], "bytes_per_answer": r["bytes"] / max(1, r["requests"]),
           "errors": sum(r["errors"].values()), "load": os.getloadavg()[0]}
    log("  %-8s %-28s %9.0f req/s  mean %.3f ms  p99 %.3f ms  %7.1f us CPU/req  errors %d" %
        (server.name, name, res["rps"], res["mean_ms"], res["p99_ms"], res["cpu_us"], res["errors"]))
    server.runs.setdefault(name, []).append(res)


def best(runs):
    return max(runs, key=lambda r: r["rps"])


# --- one sample set ------------------------------------------------------

def run_set(args, wanted, build, ref_bin, families):
    work = os.path.join(build, "bench")
    defs = os.path.join(work, "defs-%d.json" % wanted)
    hosts, fixed = write_definitions(defs, wanted)
    log("== set of ~%d samples: %d hosts" % (wanted, hosts))

    router = subprocess.Popen([os.path.join(work, "bench_router"), "-hosts", str(hosts),
                               "-username", USER, "-password", PASSWORD],
                              stdout=subprocess.PIPE, text=True)
    url = router.stdout.readline().split()[-1]
    servers = []
    try:
        ours_for = lambda p: [os.path.join(build, "zavrik_exporter"), "-nolua", "-gateway-url", url,
                              "-username", USER, "-password", PASSWORD, "-metrics-file", defs,
                              "-listen-address", "127.0.0.1:%d" % p]
        ours_startups = startup_times(ours_for)
        port = free_port()
        ours_argv = ours_for(port)
        ours = Server("ours", ours_argv, port)
        ours.startups = ours_startups
        servers.append(ours)
        time.sleep(max(0.0, ours.ready_at + 1 - time.monotonic()))
        ours.idle = memory(ours.proc.pid)
        ours.smaps_idle = smaps_by_file(ours.proc.pid)
        # Warm-up: the descriptions load in the background, then the first
        # scrape fills the cache.
        deadline = time.monotonic() + 30
        while True:
            _, _, body = fetch(port)
            lines = sample_lines(body)
            if any(l.startswith("gateway_lan_host_active") for l in lines) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        for _ in range(3):
            _, _, body = fetch(port)
        lines = sample_lines(body)
        definition_samples = sum(1 for l in lines if l.startswith("gateway_"))
        total_samples = len(lines)
        st, hdr, gz = fetch(port, {"Accept-Encoding": "gzip"})
        if gzip.decompress(gz).count(b"\ngateway_") < definition_samples:
            raise RuntimeError("gzip answer does not decode to the samples")
        log("  ours: %d definition samples, %d samples in all, text answer %d bytes, gzip %d bytes" %
            (definition_samples, total_samples, len(body), len(gz)))

        ref = None
        if ref_bin:
            ref_for = lambda p: [ref_bin, "-listen", "127.0.0.1:%d" % p, "-n", str(total_samples),
                                 "-families", families]
            ref_startups = startup_times(ref_for)
            rport = free_port()
            ref = Server("ref-go", ref_for(rport), rport)
            ref.startups = ref_startups
            servers.append(ref)
            time.sleep(max(0.0, ref.ready_at + 1 - time.monotonic()))
            ref.idle = memory(ref.proc.pid)
            for _ in range(3):
                fetch(rport)

        router_requests(router)  # from now on, every request to the router is counted
        order = [s for s in servers]
        for rnd in range(args.rounds):
            log(" round %d" % (rnd + 1))
            for load in LOADS:
                for s in (order if rnd % 2 == 0 else list(reversed(order))):
                    perf_out = None
                    if args.profile and s is ours and load[0] == LOADS[1][0] and rnd == 0:
                        perf_out = os.path.join(work, "perf-%d.data" % wanted)
                    measure(s, load, args.seconds, perf_out)
        for s in servers:
            s.after = memory(s.proc.pid)
        ours.smaps_after = smaps_by_file(ours.proc.pid)
        # Every scrape of the loads was served from the cache.
        during = router_requests(router)
        instructions = None
        if args.callgrind:
            log("  instructions per scrape (callgrind)")
            instructions = callgrind_scrapes(ours_for, work, str(wanted))
        if during:
            log("  note: the router was asked %d times during the loads" % during)
        return {"wanted": wanted, "hosts": hosts, "definition_samples": definition_samples,
                "total_samples": total_samples, "text_bytes": len(body), "gzip_bytes": len(gz),
                "router_requests": during, "instructions": instructions, "ours": ours, "ref": ref, "ours_argv": ours_argv,
                "ref_argv": ref.argv if ref else None, "defs": defs}
    finally:
        for s in servers:
            s.stop()
        router.send_signal(signal.SIGTERM)
        router.wait()


# --- benchmarks of Google Benchmark --------------------------------------

def google_bench(binary, min_time):
    cmd = [binary, "--benchmark_format=json"]
    if min_time:
        cmd.append("--benchmark_min_time=%s" % min_time)
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return json.loads(out)["benchmarks"]


def fmt_time(b):
    unit = b.get("time_unit", "ns")
    f = lambda v: ("%.0f" % v if v >= 100 else "%.3g" % v) + " " + unit
    return f(b["real_time"]), f(b["cpu_time"])


SKIP_KEYS = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
             "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
             "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}


def counters(b):
    items = []
    for k, v in b.items():
        if k in SKIP_KEYS or not isinstance(v, (int, float)):
            continue
        items.append("%s=%s" % (k, ("%.4g" % v)))
    return " ".join(items)


# --- the report ----------------------------------------------------------

def ratio(a, b):
    return "%.2f" % (a / b) if b else "-"


def mib(kib):
    return "%.1f" % (kib / 1024)


def idle_floor(build):
    """RSS in KiB (rss, anon, file) of bench/idle_floor once its server runs, or None."""
    exe = os.path.join(build, "bench", "idle_floor")
    if not os.access(exe, os.X_OK):
        return None
    out = subprocess.run([exe], capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) == 4 and f[0] == "server_started":
            return {"rss": int(f[1]), "anon": int(f[2]), "file": int(f[3])}
    return None


def targets(sets, router_path):
    """The targets of the whole-exporter benchmark: (target, figure, holds) rows."""
    rows = []
    small = next((x for x in sets if x["wanted"] == 200), None)
    large = next((x for x in sets if x["wanted"] == 2000), None)

    def row(what, value, limit, fmt="%.2f", at_most=True):
        if value is None:
            return
        rows.append((what, fmt % value, "yes" if (value <= limit if at_most else value >= limit) else "no"))

    for st in [x for x in (small, large) if x]:
        ours, ref = st["ours"], st["ref"]
        tag = "%d samples" % st["definition_samples"]
        one, many, gz = (best(ours.runs[load[0]]) for load in LOADS)
        if st is small and ref:
            r_one, r_many, r_gz = (best(ref.runs[load[0]]) for load in LOADS)
            row("CPU per cached scrape on 1 connection, ours / ref-go, at most 0.1 (%s)" % tag,
                one["cpu_us"] / r_one["cpu_us"], 0.1)
            row("requests/s at 64 connections, ours / ref-go, at least 4 (%s)" % tag,
                many["rps"] / r_many["rps"], 4, at_most=False)
            row("requests/s at 64 connections with gzip, ours / ref-go, at least 3 (%s)" % tag,
                gz["rps"] / r_gz["rps"], 3, at_most=False)
            row("p99 latency on 1 connection, ours / ref-go, at most 0.25 (%s)" % tag,
                one["p99_ms"] / r_one["p99_ms"], 0.25)
            row("idle RSS, ours / ref-go, at most 1 (%s)" % tag, ours.idle["rss"] / ref.idle["rss"], 1)
            row("idle anonymous RSS / ref-go's idle RSS, at most 0.25 (%s)" % tag,
                ours.idle["anon"] / ref.idle["rss"], 0.25)
        if st is small:
            row("CPU per request at 64 connections / at 1 connection, at most 1.5 (%s)" % tag,
                many["cpu_us"] / one["cpu_us"], 1.5)
        if ref:
            row("peak RSS after the 64-connection loads, ours / ref-go, at most 0.2 (%s)" % tag,
                ours.after["hwm"] / ref.after["hwm"], 0.2)
        row("start-up to listening, median of %d starts, under 50 ms (%s)" % (len(ours.startups), tag),
            ours.startups[len(ours.startups) // 2] * 1000, 50, "%.1f ms")
    if small and large:
        c1 = best(small["ours"].runs[LOADS[0][0]])["cpu_us"]
        c2 = best(large["ours"].runs[LOADS[0][0]])["cpu_us"]
        row("CPU per scrape on 1 connection, %d samples / %d samples, at most 11" %
            (large["definition_samples"], small["definition_samples"]), c2 / c1, 11)
    if router_path:
        b = router_path
        row("uncached scrape time over the router's answer times (the same requests replayed), at most +5 %",
            b["overhead_vs_replay_percent"], 5, "%+.1f %%")
        row("TCP connections accepted per uncached scrape, at most 2", b["connections_per_scrape"], 2)
    return rows


def report(args, sets, router_path, micro, started, commands, floor=None):
    md = []
    w = md.append
    w("# Benchmark results")
    w("")
    w("Written by `make bench` (bench/run_bench.py). Compare ratios within one run: the machine is shared.")
    w("")
    loads = [r["load"] for st in sets for x in (st["ours"], st["ref"]) if x for runs in x.runs.values() for r in runs]
    w("- date: %s" % started.strftime("%Y-%m-%d %H:%M:%S %Z").strip())
    w("- nproc: %d; load average (1 min) during the loads: %.1f to %.1f" %
      (os.cpu_count(), min(loads or [0]), max(loads or [0])))
    w("- loads: wrk, %d s each, %d round(s), servers alternating; figures of each server's best round (req/s)" %
      (args.seconds, args.rounds))
    w("- mode: %s" % ("quick (BENCH_QUICK=1)" if args.quick else "full"))
    w("")
    if loads and max(loads) > os.cpu_count() / 2:
        w("The machine was shared and loaded while this ran (see the load average): timings, and the ratios "
          "between them, move from run to run by tens of percent, ours and ref-go's alike, though the servers "
          "alternate. The instruction counts under callgrind below do not move; they are the figures to compare "
          "changes by.")
        w("")
    w("## Commands")
    w("")
    w("```")
    for c in commands:
        w(c)
    w("```")
    for s in sets:
        ours, ref = s["ours"], s["ref"]
        w("")
        w("## %d definition samples (%d hosts), %d samples per answer" %
          (s["definition_samples"], s["hosts"], s["total_samples"]))
        w("")
        w("Text answer %d bytes, gzip %d bytes (ours). Requests to the router during the loads: %d." %
          (s["text_bytes"], s["gzip_bytes"], s["router_requests"]))
        w("")
        if ref:
            w("| load | ours req/s | ref-go req/s | ratio | ours mean / p99 ms | ref-go mean / p99 ms | p99 ratio "
              "| ours CPU µs/req | ref-go CPU µs/req | CPU ratio |")
            w("|---|---|---|---|---|---|---|---|---|---|")
        else:
            w("| load | ours req/s | ours mean / p99 ms | ours CPU µs/req |")
            w("|---|---|---|---|")
        for load in LOADS:
            o = best(ours.runs[load[0]])
            if ref:
                r = best(ref.runs[load[0]])
                w("| %s | %.0f | %.0f | %s | %.3f / %.3f | %.3f / %.3f | %s | %.1f | %.1f | %s |" %
                  (load[0], o["rps"], r["rps"], ratio(o["rps"], r["rps"]), o["mean_ms"], o["p99_ms"],
                   r["mean_ms"], r["p99_ms"], ratio(o["p99_ms"], r["p99_ms"]), o["cpu_us"], r["cpu_us"],
                   ratio(o["cpu_us"], r["cpu_us"])))
            else:
                w("| %s | %.0f | %.3f / %.3f | %.1f |" % (load[0], o["rps"], o["mean_ms"], o["p99_ms"], o["cpu_us"]))
        one = best(ours.runs[LOADS[0][0]])["cpu_us"]
        w("")
        w("Scaling (ours): CPU per request at 64 connections / at 1 connection: %s; with gzip: %s." %
          (ratio(best(ours.runs[LOADS[1][0]])["cpu_us"], one), ratio(best(ours.runs[LOADS[2][0]])["cpu_us"], one)))
        errs = sum(r["errors"] for x in ([ours] + ([ref] if ref else [])) for runs in x.runs.values() for r in runs)
        w("Errors reported by wrk (all runs, both servers): %d." % errs)
        w("")
        w("| memory | ours | ref-go | ratio |" if ref else "| memory | ours |")
        w("|---|---|---|---|" if ref else "|---|---|")
        med = lambda t: t[len(t) // 2] * 1000
        rows = [("start-up to listening, median of %d starts (ms)" % len(ours.startups), med(ours.startups),
                 med(ref.startups) if ref else None, "%.1f"),
                ("start-up to listening, fastest start (ms)", ours.startups[0] * 1000,
                 ref.startups[0] * 1000 if ref else None, "%.1f"),
                ("idle RSS, 1 s after listening (MiB)", ours.idle["rss"], ref.idle["rss"] if ref else None, "mib"),
                ("idle anonymous RSS (MiB)", ours.idle["anon"], ref.idle["anon"] if ref else None, "mib"),
                ("idle file-backed RSS (MiB)", ours.idle["file"], ref.idle["file"] if ref else None, "mib"),
                ("peak RSS after the loads, VmHWM (MiB)", ours.after["hwm"], ref.after["hwm"] if ref else None, "mib"),
                ("RSS after the loads (MiB)", ours.after["rss"], ref.after["rss"] if ref else None, "mib"),
                ("threads after the loads", ours.after["threads"], ref.after["threads"] if ref else None, "%d")]
        for label, a, b, f in rows:
            fa = mib(a) if f == "mib" else f % a
            if ref:
                fb = mib(b) if f == "mib" else f % b
                w("| %s | %s | %s | %s |" % (label, fa, fb, ratio(a, b)))
            else:
                w("| %s | %s |" % (label, fa))
        if ref:
            w("")
            w("Anonymous RSS at idle / ref-go's idle RSS: %s." % ratio(ours.idle["anon"], ref.idle["rss"]))
        if floor:
            w("")
            w("Idle floor of the network libraries alone (bench/idle_floor: a program that links libcurl and "
              "libmicrohttpd as the exporter does, initialises libcurl, which loads its TLS library whatever it is "
              "asked, and starts a server): %s MiB RSS (%s MiB file-backed)%s." %
              (mib(floor["rss"]), mib(floor["file"]),
               ", %s × ref-go's idle RSS" % ratio(floor["rss"], ref.idle["rss"]) if ref else ""))
        if s.get("instructions"):
            w("")
            w("Instructions per cached scrape, exporter under callgrind (user space, repeatable where timings are "
              "not), inclusive:")
            w("")
            w("| part | instructions |")
            w("|---|---|")
            ins = s["instructions"]
            for label, _ in CALLGRIND_PARTS:
                if ins.get(label) is not None:
                    w("| %s | %.0f |" % (label, ins[label]))
            whole, pass_ = ins.get(CALLGRIND_PARTS[0][0]), ins.get(CALLGRIND_PARTS[2][0])
            if whole and pass_:
                w("| the answer outside the collection pass | %.0f |" % (whole - pass_))
        w("")
        w("Exporter RSS per mapped file (KiB), idle and after the loads:")
        w("")
        w("| mapping | idle | after |")
        w("|---|---|---|")
        names = sorted(set(ours.smaps_idle) | set(ours.smaps_after),
                       key=lambda n: -max(ours.smaps_idle.get(n, 0), ours.smaps_after.get(n, 0)))
        for n in names:
            a, b = ours.smaps_idle.get(n, 0), ours.smaps_after.get(n, 0)
            if max(a, b) >= 64:
                w("| %s | %d | %d |" % (n, a, b))
        w("| all | %d | %d |" % (sum(ours.smaps_idle.values()), sum(ours.smaps_after.values())))
    if len(sets) >= 2:
        small, large = sets[0], sets[-1]
        c1 = best(small["ours"].runs[LOADS[0][0]])["cpu_us"]
        c2 = best(large["ours"].runs[LOADS[0][0]])["cpu_us"]
        w("")
        w("CPU per scrape on 1 connection, %d vs %d definition samples (ours): %s ×." %
          (large["definition_samples"], small["definition_samples"], ratio(c2, c1)))
    if router_path:
        b = router_path
        w("")
        w("## Router path")
        w("")
        w("Uncached scrapes against the simulated router answering in 5 ms, 50 distinct keys "
          "(router_path_bench, %d scrapes):" % b["iterations"])
        w("")
        w("| figure | value |")
        w("|---|---|")
        w("| requests per scrape | %.0f |" % b["requests_per_scrape"])
        w("| scrape time (ms) | %.1f |" % b["ms_per_scrape"])
        w("| router's nominal answer time, requests × 5 ms (ms) | %.1f |" % b["answers_ms_per_scrape"])
        w("| over the nominal answer time | %+.1f %% |" % b["overhead_percent"])
        w("| the same requests replayed without the exporter (ms) | %.1f |" % b["replay_ms"])
        w("| over the replay | %+.1f %% |" % b["overhead_vs_replay_percent"])
        w("| TCP connections accepted per scrape, after the first | %.2f |" % b["connections_per_scrape"])
        w("| TCP connections accepted in all, warm-up included | %.0f |" % b["connections_with_warmup"])
    rows = targets(sets, router_path)
    if rows:
        w("")
        w("## Targets")
        w("")
        w("| target | figure | holds |")
        w("|---|---|---|")
        for what, figure, holds in rows:
            w("| %s | %s | %s |" % (what, figure, holds))
    if micro:
        w("")
        w("## Micro benchmarks")
        w("")
        w("| benchmark | time | CPU | iterations | counters |")
        w("|---|---|---|---|---|")
        for exe, benches in micro:
            for b in benches:
                rt, ct = fmt_time(b)
                w("| %s/%s | %s | %s | %d | %s |" % (exe, b["name"], rt, ct, b.get("iterations", 0), counters(b)))
    if args.profile_text:
        w("")
        w("## Profile of the exporter under 4 threads x 64 connections (perf, self time)")
        w("")
        w("```")
        md.extend(args.profile_text)
        w("```")
    return "\n".join(md) + "\n"


def kept_sections(path, text):
    """The "## " sections of the file at path of a kind text does not write
    (headings alike but for their figures): those written by hand, and those
    of parts this run left out, stay."""
    try:
        with open(path) as f:
            old = f.read()
    except OSError:
        return ""
    kind = lambda heading: re.sub(r"[0-9][0-9,.]*", "#", heading)
    written = {kind(l) for l in text.splitlines() if l.startswith("## ")}
    kept, keep = [], False
    for line in old.splitlines():
        if line.startswith("## "):
            keep = kind(line) not in written
        if keep:
            kept.append(line)
    return ("\n" + "\n".join(kept).rstrip("\n") + "\n") if kept else ""


def find_ref_go():
    cands = []
    if os.environ.get("REF_GO"):
        cands.append(os.environ["REF_GO"])
    cands.append(os.path.join(ROOT, "..", "shared", "bench", "ref-go"))
    try:
        common = subprocess.run(["git", "-C", ROOT, "rev-parse", "--path-format=absolute", "--git-common-dir"],
                                capture_output=True, text=True, check=True).stdout.strip()
        cands.append(os.path.join(os.path.dirname(os.path.dirname(common)), "shared", "bench", "ref-go"))
    except (OSError, subprocess.CalledProcessError):
        pass
    for c in cands:
        if os.path.isfile(os.path.join(c, "main.go")):
            return os.path.realpath(c)
    return None


def build_ref_go(src, out_dir):
    out = os.path.join(out_dir, "ref-go")
    env = dict(os.environ, GOPATH="/usr/share/gocode", GO111MODULE="off", GOPROXY="off",
               GOCACHE=os.path.join(out_dir, "go-cache"), GOFLAGS="")
    subprocess.run(["go", "build", "-o", out, "."], cwd=src, env=env, check=True)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    args = ap.parse_args()
    args.quick = os.environ.get("BENCH_QUICK", "") not in ("", "0")
    args.seconds = env_int("BENCH_SECONDS", 3 if args.quick else 10)
    args.rounds = env_int("BENCH_ROUNDS", 1 if args.quick else 2)
    sets = os.environ.get("BENCH_SETS", "200" if args.quick else "200,2000")
    args.sets = [int(x) for x in sets.split(",") if x.strip()]
    args.profile = os.environ.get("BENCH_PROFILE", "") not in ("", "0")
    args.profile_text = None
    args.callgrind = os.environ.get("BENCH_CALLGRIND", "0" if args.quick else "1") not in ("", "0")
    no_micro = os.environ.get("BENCH_NO_MICRO", "") not in ("", "0")
    started = datetime.datetime.now().astimezone()
    build = os.path.abspath(args.build)
    work = os.path.join(build, "bench")

    commands = []
    ref_src = find_ref_go()
    ref_bin = None
    families = None
    if ref_src and shutil.which("go"):
        log("building ref-go from %s" % ref_src)
        ref_bin = build_ref_go(ref_src, work)
        families = os.path.join(ref_src, "families.txt")
    else:
        log("ref-go not found (REF_GO or ../shared/bench/ref-go): our figures alone")

    results = []
    for wanted in args.sets:
        r = run_set(args, wanted, build, ref_bin, families)
        results.append(r)
        commands.append("%s -hosts %d -username %s -password %s" % (rel(os.path.join(work, "bench_router")),
                                                                    r["hosts"], USER, PASSWORD))
        commands.append(" ".join(rel(a) if a.startswith(ROOT) else a for a in r["ours_argv"]))
        if r["ref_argv"]:
            commands.append(" ".join(r["ref_argv"]))
    for load in LOADS:
        commands.append("wrk %s -d%ds --timeout 10s -s bench/wrk_report.lua %s URL" %
                        (" ".join(load[1]), args.seconds, " ".join("'%s'" % x if " " in x else x for x in load[2])))

    if args.profile:
        data = os.path.join(work, "perf-%d.data" % args.sets[0])
        if os.path.exists(data):
            rep = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "--sort", "dso,symbol",
                                  "--percent-limit", "0.7", "-g", "none"], capture_output=True, text=True).stdout
            args.profile_text = [l.rstrip() for l in rep.splitlines() if l.strip() and not l.startswith("#")][:60]

    router_path = None
    rp = os.path.join(work, "router_path_bench")
    if os.path.exists(rp):
        log("router path")
        b = google_bench(rp, None)[0]
        router_path = dict(b)
        commands.append(rel(rp))

    # Probes of many targets (bench/probe_bench.py).
    probes = []
    if os.environ.get("BENCH_PROBES", "1") not in ("", "0"):
        import probe_bench
        probes, probe_commands = probe_bench.run(args, build, sys.modules[__name__])
        commands.extend(probe_commands)

    # Scrape CPU with TLS and basic authentication (bench/secure_bench.py).
    secure = []
    if os.environ.get("BENCH_SECURE", "1") not in ("", "0"):
        import secure_bench
        secure, secure_commands = secure_bench.run(args, build, sys.modules[__name__])
        commands.extend(secure_commands)

    # What connections that send nothing cost (bench/idle_connections.py).
    idle = []
    if os.environ.get("BENCH_IDLE", "1") not in ("", "0"):
        import idle_connections
        log("idle connections")
        counts = [0, 1000] if args.quick else [0, 1000, 10000]
        for nofile, cs in ((0, counts), (1024, [0, 1100])):
            limits, rows = idle_connections.run(os.path.join(build, "zavrik_exporter"), cs, nofile)
            idle += ["## Idle connections" + (" (descriptor limit %d)" % nofile if nofile else ""), "",
                     "The exporter (no router) holding connections that send nothing (descriptors: %s), then "
                     "scrapes on fresh connections. Kernel stacks are the host's (a thread per connection would "
                     "show there)." % limits, "", idle_connections.HEADER,
                     "|---|---|---|---|---|---|---|---|---|---|"] + rows + [""]
            commands.append("bench/idle_connections.py --exporter %s --counts %s%s" %
                            (rel(os.path.join(build, "zavrik_exporter")), ",".join(map(str, cs)),
                             " --nofile %d" % nofile if nofile else ""))

    # Scrapes during a flood of wrong passwords (bench/auth_flood.py).
    if os.environ.get("BENCH_FLOOD", "1") not in ("", "0"):
        import auth_flood
        log("scrapes during a flood of wrong passwords")
        n = 30 if args.quick else 100
        idle += ["## Scrapes during a flood of wrong passwords", "",
                 "HTTPS with basic authentication (bcrypt cost 10); each scrape sends remembered credentials on a "
                 "new TLS connection, alone and while wrk sends wrong passwords on 256 TLS connections.", "",
                 auth_flood.HEADER, "|---|---|---|---|---|---|"] + auth_flood.run(build, n) + [""]
        commands.append("bench/auth_flood.py --build %s --scrapes %d" % (rel(build), n))

    # One exporter probing 1 to 10,000 routers (bench/scale_bench.py).
    scale = []
    if os.environ.get("BENCH_SCALE", "1") not in ("", "0"):
        import scale_bench
        counts = os.environ.get("BENCH_SCALE_TARGETS", "1,100" if args.quick else "1,100,1000,10000")
        scale, scale_commands = scale_bench.run(build, sys.modules[__name__], [int(c) for c in counts.split(",")])
        commands.extend(scale_commands)
    # The scrape timing against a slow router (bench/router_timing.py).
    timing = []
    if os.environ.get("BENCH_ROUTER_TIMING", "1") not in ("", "0"):
        import router_timing
        timing, timing_commands = router_timing.run(args, build, log)
        commands.extend(timing_commands)

    # Peak memory by concurrent scrapes (bench/peak_memory.py).
    peak = []
    if os.environ.get("BENCH_PEAK", "1") not in ("", "0"):
        import peak_memory
        peak, peak_commands = peak_memory.run(args, build, sys.modules[__name__])
        commands.extend(peak_commands)

    micro = []
    if not no_micro:
        min_time = "0.05" if args.quick else "0.5"
        for exe in sorted(os.listdir(work)):
            path = os.path.join(work, exe)
            if exe.endswith("_bench") and exe != "router_path_bench" and os.access(path, os.X_OK):
                log("micro benchmarks: %s" % exe)
                micro.append((exe, google_bench(path, min_time)))
                commands.append("%s --benchmark_min_time=%s" % (rel(path), min_time))

    text = report(args, results, router_path, micro, started, commands, idle_floor(build))
    if timing:
        text += "\n".join(timing) + "\n"
    if probes:
        text += "\n".join(probes) + "\n"
    if secure:
        text += "\n".join(secure) + "\n"
    if idle:
        text += "\n".join(idle) + "\n"
    if scale:
        text += "\n".join(scale) + "\n"
    if peak:
        text += "\n".join(peak) + "\n"
    text += kept_sections(args.out, text)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    log("wrote %s" % os.path.relpath(args.out, os.getcwd()))


if __name__ == "__main__":
    main()
