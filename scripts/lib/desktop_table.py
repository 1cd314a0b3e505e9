#!/usr/bin/env python3
"""The desktop matrix's table: reads the JSON line of each run (standard
input, one a line) and prints, per host, the checks passed in every run and
the timings (lowest to highest over the runs)."""

import json
import sys

runs = []
for line in sys.stdin:
    try:
        runs.append(json.loads(line))
    except ValueError:
        pass
hosts = []
for run in runs:
    if run["host"] not in hosts:
        hosts.append(run["host"])
print("| host | runs | checks passed | icon visible after start | colour after command "
      "| right click to menu | Exit Tray to process ended |")
print("|---|---|---|---|---|---|---|")
for host in hosts:
    mine = [r for r in runs if r["host"] == host]
    passed = sum(ok for r in mine for _, ok in r["checks"])
    total = sum(1 for r in mine for _ in r["checks"])

    def span(name):
        values = [v for r in mine for v in r["timings"].get(name, [])]
        if not values:
            return "-"
        return "%d-%d ms" % (min(values), max(values)) if min(values) != max(values) \
            else "%d ms" % values[0]

    print("| %s | %d | %d/%d | %s | %s | %s | %s |" % (
        host, len(mine), passed, total, span("icon visible after start"),
        span("colour after the agent's command"), span("right click to menu"),
        span("Exit Tray to process ended")))
