#!/usr/bin/env python3
"""Scrapes with remembered credentials during a flood of wrong passwords.

Starts the router simulator and the exporter (-nolua, the shipped
definitions, every result cached) with HTTPS and basic authentication
(bcrypt cost 10), makes one scrape so that its credentials are remembered,
then times scrapes with those credentials, each on a new TLS connection:
first alone, then while wrk floods the exporter with wrong passwords over
256 TLS connections (each of its requests costs a bcrypt check). Prints a
Markdown table: scrapes, median, p99 and max latency, and the flood's
checks per second.

  bench/auth_flood.py [--build build] [--scrapes 100] [--connections 256] [--exporter BINARY]

`make bench` (bench/run_bench.py) runs it (BENCH_FLOOD=0 skips it).
"""

import argparse
import base64
import warnings
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import crypt
import http.client
import os
import re
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = "| load | scrapes (200) | median ms | p99 ms | max ms | wrong-password checks/s |"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def scrape(port, auth, context):
    """(status, seconds) of one GET /metrics on a new TLS connection."""
    start = time.perf_counter()
    try:
        c = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
        c.request("GET", "/metrics", headers={"Authorization": auth})
        r = c.getresponse()
        r.read()
        status = r.status
        c.close()
    except (OSError, http.client.HTTPException):
        status = 0
    return status, time.perf_counter() - start


def summary(name, results, checks_per_s):
    times = sorted(t * 1000 for _, t in results)
    ok = sum(1 for s, _ in results if s == 200)
    p99 = times[min(len(times) - 1, int(round(0.99 * (len(times) - 1))))]
    return "| %s | %d (%d) | %.1f | %.1f | %.1f | %s |" % (name, len(results), ok, statistics.median(times), p99,
                                                          times[-1], checks_per_s)


def run(build, scrapes=100, connections=256, seconds=None, exporter=None):
    """The table's rows; exporter: another build's binary to measure (the simulator stays build's)."""
    work = tempfile.mkdtemp(prefix="zx-auth-flood-")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", os.path.join(work, "server.key"), "-out", os.path.join(work, "server.crt")],
                   check=True, capture_output=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        hashed = crypt.crypt("s3cret", crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10))
    with open(os.path.join(work, "web.yml"), "w") as f:
        f.write("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                "basic_auth_users:\n  prometheus: %s\n" % hashed)
    with open(os.path.join(ROOT, "metrics.json")) as f:
        definitions = f.read()
    with open(os.path.join(work, "metrics.json"), "w") as f:
        f.write(re.sub(r'"cacheEntryTTL": *[0-9]+', '"cacheEntryTTL": 3600', definitions))
    right = "Basic " + base64.b64encode(b"prometheus:s3cret").decode()
    wrong = "Basic " + base64.b64encode(b"prometheus:wrong").decode()
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE

    sim_port, port = free_port(), free_port()
    procs = []
    rows = []
    try:
        procs.append(subprocess.Popen([os.path.join(build, "zavrik-router-sim"), "-port", str(sim_port), "-no-auth"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_port(sim_port)
        procs.append(subprocess.Popen([os.path.abspath(exporter or os.path.join(build, "zavrik_exporter")), "-nolua", "-listen-address",
                                       "127.0.0.1:%d" % port, "-gateway-url", "http://127.0.0.1:%d" % sim_port,
                                       "-metrics-file", "metrics.json", "-web-config-file", "web.yml"],
                                      cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        if not wait_port(port):
            raise RuntimeError("the exporter did not start")
        for _ in range(50):  # descriptions loaded, results cached, credentials remembered
            if scrape(port, right, context)[0] == 200:
                break
            time.sleep(0.1)
        for _ in range(5):
            scrape(port, right, context)
        rows.append(summary("alone", [scrape(port, right, context) for _ in range(scrapes)], "-"))
        flood_seconds = seconds or max(10, scrapes // 10 + 5)
        url = "https://127.0.0.1:%d/metrics" % port
        flood = subprocess.Popen(["wrk", "-t4", "-c%d" % connections, "-d%ds" % flood_seconds, "-H",
                                  "Authorization: " + wrong, url], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True)
        time.sleep(1.0)
        during = []
        deadline = time.time() + flood_seconds - 2
        while len(during) < scrapes and time.time() < deadline:
            during.append(scrape(port, right, context))
        out, _ = flood.communicate(timeout=flood_seconds + 30)
        rps = next((l.split()[1] for l in out.splitlines() if l.startswith("Requests/sec")), "?")
        rows.append(summary("%d TLS connections sending wrong passwords" % connections, during, rps))
    finally:
        for p in procs:
            p.kill()
            p.wait()
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--scrapes", type=int, default=100)
    ap.add_argument("--connections", type=int, default=256)
    ap.add_argument("--exporter", help="the exporter binary to measure (default: the build's)")
    args = ap.parse_args()
    print(HEADER)
    print("|---|---|---|---|---|---|")
    for r in run(args.build, args.scrapes, args.connections, exporter=args.exporter):
        print(r)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
