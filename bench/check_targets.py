#!/usr/bin/env python3
"""Checks the benchmark targets in a Google Benchmark JSON file and prints the figures.

Targets:
  - a revertive that sends nothing allocates nothing;
  - a revertive that sends nothing costs at most 3 times the baseline (a bare virtual call
    that stores into an array), medians of the repetitions of the same run;
  - an event allocates at most once for each command text it sends.
Exits 1 when a target is missed. With --time-advisory (as CI runs it, on a machine shared
with other work) a missed time target is reported but does not fail: the allocation targets
are exact, the time ratio depends on the machine and its load.
"""
import json
import statistics
import sys
from collections import defaultdict

BASELINE = "BM_Baseline_VirtualStore"
SENDS_NOTHING = ["BM_Revertive_NothingOnScreen", "BM_Revertive_OtherDevice", "BM_Notify/code:1"]
TIME_FACTOR = 3.0
# The benchmark library's own bookkeeping may allocate once in a whole run.
SLACK = 1e-3


def main(path, time_advisory):
    with open(path) as f:
        report = json.load(f)
    runs = defaultdict(list)
    for b in report["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and "error_occurred" not in b:
            runs[b.get("run_name", b["name"])].append(b)
    if BASELINE not in runs:
        print("check_targets: no baseline in %s" % path)
        return 1

    def median(name, counter):
        return statistics.median(r[counter] for r in runs[name])

    failures = []
    advisories = []
    baseline = median(BASELINE, "time_per_event")
    print("%-36s %14s %10s %10s %10s" % ("benchmark (medians)", "per event", "x baseline",
                                          "allocs", "commands"))
    for name, results in sorted(runs.items()):
        if "time_per_event" in results[0]:
            t = median(name, "time_per_event")
            allocs = max(r["allocs_per_event"] for r in results)
            commands = max(r["commands_per_event"] for r in results)
            print("%-36s %11.1f ns %10.2f %10.3f %10.3f" % (name, t * 1e9, t / baseline, allocs,
                                                            commands))
            if name in SENDS_NOTHING:
                if commands > SLACK:
                    failures.append("%s sends %.3f commands per event, expected none" %
                                    (name, commands))
                if allocs > SLACK:
                    failures.append("%s allocates %.3f times per event, expected 0" %
                                    (name, allocs))
                if t > TIME_FACTOR * baseline:
                    (advisories if time_advisory else failures).append("%s takes %.1f ns per event, %.2f times the baseline "
                                    "(%.1f ns); the target is %.0f times at most" %
                                    (name, t * 1e9, t / baseline, baseline * 1e9, TIME_FACTOR))
            elif commands > SLACK and allocs > commands + SLACK:
                failures.append("%s allocates %.3f times per event for %.3f command texts" %
                                (name, allocs, commands))
        elif "commands_per_s" in results[0]:
            rate = median(name, "commands_per_s")
            allocs = max(r["allocs_per_command"] for r in results)
            print("%-36s %11.0f /s %10s %10.3f %10s" % (name, rate, "", allocs, "(per cmd)"))
    for failure in failures:
        print("TARGET MISSED: " + failure)
    for advisory in advisories:
        print("TIME TARGET MISSED ON THIS RUN (advisory; run scripts/bench on a quiet machine): " +
              advisory)
    if not failures and not advisories:
        print("All benchmark targets met.")
    return 1 if failures else 0


if __name__ == "__main__":
    args = sys.argv[1:]
    advisory = "--time-advisory" in args
    args = [a for a in args if a != "--time-advisory"]
    if len(args) != 1:
        print("usage: check_targets.py [--time-advisory] RESULTS.json")
        sys.exit(2)
    sys.exit(main(args[0], advisory))
