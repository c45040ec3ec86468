"""Scrape CPU with TLS and basic authentication against plain HTTP, for
`make bench` (called by bench/run_bench.py).

Runs bench/secure_scrape.sh (the exporter with the shipped definitions,
every result cached, against the router simulator; plain HTTP, basic
authentication with a bcrypt hash of cost 10, HTTPS, both, and both with a
new connection per scrape; wrk at 1 connection and at 4 threads x 64
connections) once per round and keeps each setup's and load's least CPU per
request. The figures against plain HTTP show what TLS and the check of the
credentials cost a scrape; with the successful check remembered, a cached
scrape does not pay bcrypt (a check that does is in auth_bench's figures).

Environment: BENCH_SECURE=0 skips it.
"""

import os
import subprocess

PLAIN = "plain HTTP"


def parse(out):
    """{(setup, load): {"rps", "mean", "p99", "cpu_us"}} from the script's table."""
    rows = {}
    for line in out.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 6 or cells[0] in ("server", "---") or cells[0].startswith("-"):
            continue
        try:
            rows[(cells[0], cells[1])] = {"rps": float(cells[2]), "mean": cells[3], "p99": cells[4],
                                          "cpu_us": float(cells[5])}
        except ValueError:
            continue
    return rows


def run(args, build, h):
    """Returns the report's section (markdown lines) and the commands run."""
    script = os.path.join(h.ROOT, "bench", "secure_scrape.sh")
    cmd = ["bash", script, build, str(args.seconds)]
    best, order = {}, []
    for rnd in range(args.rounds):
        h.log("== TLS and basic authentication, round %d" % (rnd + 1))
        out = subprocess.run(cmd, cwd=h.ROOT, capture_output=True, text=True, check=True).stdout
        for key, row in parse(out).items():
            h.log("  %-48s %-28s %9.0f req/s  %7.0f us CPU/req" % (key[0], key[1], row["rps"], row["cpu_us"]))
            if key not in best:
                order.append(key)
            if key not in best or row["cpu_us"] < best[key]["cpu_us"]:
                best[key] = row
    md = ["", "## Scrape CPU with TLS and basic authentication against without", "",
          "bench/secure_scrape.sh: the exporter (-nolua, the shipped definitions, every result cached) against the "
          "router simulator, wrk %d s per load; each figure the least CPU per request of %d round(s). Basic "
          "authentication checks a bcrypt hash of cost 10; a successful check is remembered, so only a scraper's "
          "first request pays bcrypt." % (args.seconds, args.rounds), "",
          "| server | load | requests/s | mean / p99 latency | CPU µs/request | CPU × plain HTTP |",
          "|---|---|---|---|---|---|"]
    for key in order:
        row = best[key]
        plain = best.get((PLAIN, key[1]))
        md.append("| %s | %s | %.0f | %s / %s | %.0f | %s |" %
                  (key[0], key[1], row["rps"], row["mean"], row["p99"], row["cpu_us"],
                   h.ratio(row["cpu_us"], plain["cpu_us"]) if plain else "-"))
    return md, ["%s %s %d" % (os.path.relpath(script, h.ROOT), os.path.relpath(build, h.ROOT), args.seconds)]
