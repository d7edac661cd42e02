#!/usr/bin/env python3
"""The short table scripts/test.sh ends with: per build folder, the tests
CTest ran, how many passed, failed and were skipped, and the skips grouped
by their reason (from the build's Testing/Temporary/LastTest.log).

    scripts/test_summary.py <build folder> ...
"""
import collections
import os
import re
import sys


def results(build):
    """(name, outcome, reason) per test of the last CTest run in build."""
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    if not os.path.exists(log):
        return None
    text = open(log, errors="replace").read()
    out = []
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", text):
        m = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if not m:
            continue
        name = m.group(1)
        if "Skip regular expression found" in block:
            # gtest writes "<file>:<line>: Skipped" and the message below it.
            reason = ""
            s = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", block, re.S)
            if s:
                reason = " ".join(s.group(1).split())
            out.append((name, "skipped", reason or "(no reason given)"))
        elif re.search(r"^Test Passed\.", block, re.M):
            out.append((name, "passed", ""))
        else:
            out.append((name, "failed", ""))
    return out


def main():
    builds = sys.argv[1:]
    if not builds:
        sys.exit(__doc__)
    print()
    print("%-10s %6s %7s %7s %8s" % ("build", "tests", "passed", "failed", "skipped"))
    for build in builds:
        label = os.path.basename(os.path.normpath(build))
        r = results(build)
        if r is None:
            print("%-10s %s" % (label, "no test run recorded"))
            continue
        count = collections.Counter(outcome for _, outcome, _ in r)
        print("%-10s %6d %7d %7d %8d" % (label, len(r), count["passed"], count["failed"], count["skipped"]))
        reasons = collections.Counter(reason for _, outcome, reason in r if outcome == "skipped")
        for reason, n in sorted(reasons.items(), key=lambda item: (-item[1], item[0])):
            print("%14d skipped: %s" % (n, reason[:110]))
        for name, outcome, _ in r:
            if outcome == "failed":
                print("%14s failed: %s" % ("", name))


if __name__ == "__main__":
    main()
