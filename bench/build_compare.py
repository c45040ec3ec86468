#!/usr/bin/env python3
"""Two or more builds of the exporter side by side, for choices of how it is
built and linked (TLS library, static linking, link flags).

Per build, in alternating rounds against the same simulated router
(bench_router, the ~200-sample definitions of run_bench.py, -nolua): time
from start to listening (median of 5 starts); idle RSS, anonymous and
file-backed, 1 s after the descriptions loaded; CPU per cached /metrics
scrape (2,000 scrapes one after another); and against the same router behind
a TLS front (Python's ssl module, a self-signed certificate made with the
openssl tool, given with -gateway-ca-file): time and CPU from start until
the descriptions loaded over https and RSS 1 s later, and the CPU of a
whole -test run over https (every action without arguments called once).
Prints a Markdown table of the medians.

    bench/build_compare.py --build NAME=EXPORTER ... --router BENCH_ROUTER [--rounds 3]
"""

import argparse
import os
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench as h  # noqa: E402


class TlsFront:
    """Accepts TLS on a loopback port and relays the plain bytes to target."""

    def __init__(self, target_port, cert, key):
        self.target_port = target_port
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                continue
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    def _serve(self, c):
        try:
            tls = self.ctx.wrap_socket(c, server_side=True)
            up = socket.create_connection(("127.0.0.1", self.target_port))
        except OSError:
            c.close()
            return

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pump, args=(up, tls), daemon=True).start()
        pump(tls, up)


def loaded_exporter(argv, port, timeout=60):
    """Starts the exporter and returns (process, seconds to loaded, CPU ticks by then)."""
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in proc.stdout:
        if line.endswith("services loaded\n"):
            took = time.monotonic() - t0
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, took, h.cpu_ticks(proc.pid)
        if time.monotonic() - t0 > timeout:
            break
    proc.kill()
    raise RuntimeError("%s: descriptions never loaded" % argv[0])


def stop(proc):
    proc.kill()
    proc.wait()


def measure(exe, router_url, https_url, ca, defs):
    def argv(url, port, extra=(), definitions=defs):
        return [exe, "-nolua", "-gateway-url", url, "-username", h.USER, "-password", h.PASSWORD,
                "-metrics-file", definitions, "-listen-address", "127.0.0.1:%d" % port, *extra]

    out = {"startup": statistics.median(h.startup_times(lambda p: argv(router_url, p)))}
    port = h.free_port()
    proc, _, _ = loaded_exporter(argv(router_url, port), port)
    try:
        h.wait_listening(port, proc)
        time.sleep(1)
        out.update(h.memory(proc.pid))
        h.fetch(port)
        n = 2000
        before = h.cpu_ticks(proc.pid)
        for _ in range(n):
            h.fetch(port)
        out["scrape_cpu_us"] = (h.cpu_ticks(proc.pid) - before) / h.CLK_TCK * 1e6 / n
    finally:
        stop(proc)
    port = h.free_port()
    proc, took, _ = loaded_exporter(argv(https_url, port, ["-gateway-ca-file", ca]), port)
    try:
        out["https_load_s"] = took
        time.sleep(1)
        out["https_rss"] = h.memory(proc.pid)["rss"]
    finally:
        stop(proc)
    # -test calls every action without arguments once: many SOAP calls over
    # kept-alive https connections; its CPU from the ended process's usage.
    test = subprocess.Popen(argv(https_url, 0, ["-gateway-ca-file", ca, "-test"]), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(test.pid, 0)
    test.returncode = os.waitstatus_to_exitcode(status)
    out["https_test_cpu_ms"] = (usage.ru_utime + usage.ru_stime) * 1e3
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", action="append", required=True, help="NAME=path of a zavrik_exporter")
    ap.add_argument("--router", required=True, help="path of bench_router")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.build]

    work = tempfile.mkdtemp(prefix="build-compare-")
    defs = os.path.join(work, "defs.json")
    hosts, _ = h.write_definitions(defs, 200)
    cert, key = os.path.join(work, "router.crt"), os.path.join(work, "router.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "2", "-subj", "/CN=zavrik", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    router = subprocess.Popen([args.router, "-hosts", str(hosts), "-username", h.USER, "-password", h.PASSWORD],
                              stdout=subprocess.PIPE, text=True)
    try:
        url = router.stdout.readline().split()[-1]
        front = TlsFront(int(url.rsplit(":", 1)[1]), cert, key)
        https_url = "https://127.0.0.1:%d" % front.port
        runs = {name: [] for name, _ in builds}
        for r in range(args.rounds):
            for name, exe in builds if r % 2 == 0 else reversed(builds):
                h.log("== %s, round %d" % (name, r + 1))
                runs[name].append(measure(exe, url, https_url, cert, defs))
    finally:
        router.terminate()
        router.wait()

    def med(name, key):
        return statistics.median(x[key] for x in runs[name])

    print("| build | start-up to listening | idle RSS | anonymous | file-backed | CPU per cached scrape "
          "| https router: to loaded | RSS then | CPU of -test over https |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, _ in builds:
        print("| %s | %.1f ms | %s MiB | %s MiB | %s MiB | %.0f µs | %.0f ms | %s MiB | %.0f ms |" % (
            name, med(name, "startup") * 1e3, h.mib(med(name, "rss")), h.mib(med(name, "anon")),
            h.mib(med(name, "file")), med(name, "scrape_cpu_us"), med(name, "https_load_s") * 1e3,
            h.mib(med(name, "https_rss")), med(name, "https_test_cpu_ms")))
    print("\nMedians of %d rounds (builds alternating), load average %s." % (
        args.rounds, " ".join(open("/proc/loadavg").read().split()[:3])))


if __name__ == "__main__":
    main()
