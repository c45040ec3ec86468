#!/usr/bin/env python3
"""What idle and slow clients cost the exporter.

Starts the exporter (serve mode, -nolua, the shipped definitions, a router
address where nothing listens, so scrapes carry only the exporter's own
metrics), optionally under a lowered descriptor limit, then for each
count N holds N connections that send nothing, or only part of a request
head (--partial BYTES: the request line and that many bytes of a header
that never ends), and reports: resident memory and its growth per
connection, threads, the host's kernel stacks (a thread per connection
shows there too), open descriptors, the exporter's CPU use over two
seconds with the connections held (a core spinning shows as about 100 %),
and what a normal scrape on a fresh connection gets (status line, "timed
out" or "closed without an answer"), and how many of 20 more scrapes were
answered 200, with their median and longest time. Connections that wait
longer than the exporter's head timeout (10 s) are closed by it, and at its
connection limit the one waiting the longest makes room for a new one.

  bench/idle_connections.py [--exporter build/zavrik_exporter] [--counts 0,1100,10000] [--nofile 1024]

`make bench` (bench/run_bench.py) runs it with 0, 1,000 and 5,000 idle
connections (BENCH_IDLE=0 skips it).
"""

import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_fields(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.strip()
    return out


def kernel_stack_kib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("KernelStack:"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def scrape(port, timeout):
    """Status line of one GET /metrics on a fresh connection, or why it failed."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        if not data:
            return "closed without an answer"
        return data.split(b"\r\n", 1)[0].decode(errors="replace")
    except (socket.timeout, TimeoutError):
        return "timed out"
    except ConnectionResetError:
        return "closed without an answer"
    except OSError as e:
        return f"failed: {e.strerror or e}"


HEADER = ("| idle connections | RSS KiB | RSS KiB per connection | threads | kernel stacks KiB (host) | "
          "descriptors | CPU % over 2 s | scrape | scrapes answered 200 | median / max scrape ms |")
SCRAPES = 20


def timed_scrapes(port, timeout, n=SCRAPES):
    """How many of n scrapes on fresh connections were answered 200, and their median and max in ms."""
    ok, times = 0, []
    for _ in range(n):
        start = time.perf_counter()
        ok += scrape(port, timeout).startswith("HTTP/1.1 200")
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    return "%d / %d" % (ok, n), "%.1f / %.1f" % (times[len(times) // 2], times[-1])


def run(exporter, counts, nofile=0, partial=-1, timeout=10.0, settle=1.0):
    """The exporter's descriptor limits and one table row per count."""
    need = max(counts) + 64
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))

    def limit_child():
        if nofile:  # soft and hard: the exporter raises its soft limit to the hard one
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

    port = free_port()
    work = tempfile.mkdtemp(prefix="idle-conn-")
    cmd = [os.path.abspath(exporter), "-nolua", "-gateway-url", "http://127.0.0.1:1",
           "-metrics-file", os.path.join(ROOT, "metrics.json"), "-listen-address", f"127.0.0.1:{port}"]
    rows = []
    with open(os.path.join(work, "exporter.log"), "w") as log:
        proc = subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, preexec_fn=limit_child, cwd=work)
        held = []
        try:
            for _ in range(200):
                if scrape(port, 1.0).startswith("HTTP/1.1 200"):
                    break
                time.sleep(0.05)
            with open(f"/proc/{proc.pid}/limits") as f:
                line = next(l for l in f if l.startswith("Max open files"))
            limits = "%s soft, %s hard" % tuple(line.split()[3:5])
            base_rss = None
            for n in counts:
                while len(held) < n:
                    try:
                        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
                    except OSError:
                        break
                    if partial >= 0:
                        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Fill: " + b"a" * partial)
                    held.append(s)
                time.sleep(settle)
                st = status_fields(proc.pid)
                rss = int(st["VmRSS"].split()[0])
                if base_rss is None:
                    base_rss = rss
                t0 = cpu_ticks(proc.pid)
                time.sleep(2.0)
                cpu = 100.0 * (cpu_ticks(proc.pid) - t0) / CLK_TCK / 2.0
                answer = scrape(port, timeout)
                answered, latency = timed_scrapes(port, timeout)
                per = (rss - base_rss) / len(held) if held and n else 0.0
                rows.append(f"| {len(held)} | {rss} | {per:.1f} | {st['Threads']} | {kernel_stack_kib()} | "
                            f"{len(os.listdir(f'/proc/{proc.pid}/fd'))} | {cpu:.0f} | {answer} | {answered} | {latency} |")
        finally:
            for s in held:
                s.close()
            proc.kill()
            proc.wait()
    return limits, rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exporter", default=os.path.join(ROOT, "build", "zavrik_exporter"))
    ap.add_argument("--counts", default="0,100,1000")
    ap.add_argument("--nofile", type=int, default=0, help="descriptor limit (soft and hard) of the exporter (0: inherited)")
    ap.add_argument("--partial", type=int, default=-1, metavar="BYTES",
                    help="each connection sends a request line and BYTES of an unfinished header, then nothing")
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args()
    limits, rows = run(args.exporter, [int(c) for c in args.counts.split(",")], args.nofile, args.partial,
                       args.timeout)
    print(f"exporter {args.exporter}; descriptors: {limits}")
    print(HEADER)
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(r)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
