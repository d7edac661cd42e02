#!/usr/bin/env python3
"""Prints the ratio table of a benchmark run.

    bench_ratios.py <rows.tsv> <folder of <program>.json files>

Each row compares two benchmarks of one program's JSON output (Google
Benchmark, run with repetitions): ratio = peer CPU time / our CPU time, from the
medians. A benchmark named "<name>@<counter>" stands for the median of that
counter instead (a time it reports itself, such as the worst of many). Exits 0;
a missed target is marked, not an error."""
import json
import os
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        # Without repetitions there are only iterations: keep the last one.
        out[b.get("run_name", b["name"])] = b
    return out


def value(results, column):
    """CPU time in ns of the benchmark named, or the counter after '@'; None
    when the run has neither."""
    name, _, counter = column.partition("@")
    b = results.get(name)
    if b is None:
        return None
    if counter:
        return float(b[counter]) if counter in b else None
    return b["cpu_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]


def main():
    rows_file, folder = sys.argv[1], sys.argv[2]
    cache = {}
    lines = []
    for raw in open(rows_file):
        if not raw.strip() or raw.startswith("#"):
            continue
        program, ours, peer, target, label = raw.rstrip("\n").split("\t")
        path = os.path.join(folder, program + ".json")
        if program not in cache:
            cache[program] = medians(path) if os.path.exists(path) else None
        results = cache[program] or {}
        mine, theirs = value(results, ours), value(results, peer)
        if mine is None or theirs is None or mine == 0:
            lines.append((label, "not run", ">= %sx" % target, ""))
            continue
        ratio = theirs / mine
        mark = "" if ratio >= float(target) else "MISSED"
        lines.append((label, "%.2fx" % ratio, ">= %sx" % target, mark))
    width = max(len(l[0]) for l in lines)
    print("%-*s  %8s  %9s" % (width, "path (ratio = peer time / our time)", "ratio", "target"))
    for label, ratio, target, mark in lines:
        print("%-*s  %8s  %9s  %s" % (width, label, ratio, target, mark))


if __name__ == "__main__":
    main()
