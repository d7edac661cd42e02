#!/usr/bin/env python3
"""The short table scripts/test.sh ends with: per run, the tests run, how
many passed, failed and were skipped, and the skips grouped by their reason.
A build folder stands for its last CTest run (Testing/Temporary/LastTest.log);
a folder of scripts/whole.sh logs (<build>/whole) for the last repetition of
each program run whole.

    scripts/test_summary.py <build folder | whole folder> ...

With --failures, prints only what failed, briefly, for the last lines of a
log: per run its failed tests and, for a whole folder, each program that
failed (its shuffle seed and exit status, from <whole folder>/failed) with
its first failed check and the last lines of its output that are not
gtest's RUN and OK lines, which show a failure outside any test (a leak
report at exit, a crash).
"""
import collections
import glob
import os
import re
import sys


def skip_reason(text):
    """gtest writes "<file>:<line>: Skipped", the message, then [  SKIPPED ]."""
    s = re.search(r": Skipped\n(.*?)\n\[  SKIPPED \]", text, re.S)
    return (" ".join(s.group(1).split()) if s else "") or "(no reason given)"


def ctest_results(log):
    """(name, outcome, reason) per test of a CTest log."""
    text = open(log, errors="replace").read()
    out = []
    for block in re.split(r"\n(?=\d+/\d+ Testing: )", text):
        m = re.match(r"\d+/\d+ Testing: (\S+)", block)
        if not m:
            continue
        name = m.group(1)
        if "Skip regular expression found" in block:
            out.append((name, "skipped", skip_reason(block)))
        elif re.search(r"^Test Passed\.", block, re.M):
            out.append((name, "passed", ""))
        else:
            out.append((name, "failed", ""))
    return out


def whole_results(log):
    """(name, outcome, reason) per test of the last repetition in one
    program's output; a test that started and never ended (the program
    died) failed."""
    text = open(log, errors="replace").read()
    text = re.split(r"^Repeating all tests \(iteration \d+\)", text, flags=re.M)[-1]
    out = []
    for block in re.split(r"^(?=\[ RUN      \] )", text, flags=re.M):
        m = re.match(r"\[ RUN      \] (\S+)", block)
        if not m:
            continue
        name = m.group(1)
        if re.search(r"^\[       OK \] " + re.escape(name) + " ", block, re.M):
            out.append((name, "passed", ""))
        elif re.search(r"^\[  SKIPPED \] " + re.escape(name) + " ", block, re.M):
            out.append((name, "skipped", skip_reason(block)))
        else:
            out.append((name, "failed", ""))
    return out


def results(folder):
    ctest = os.path.join(folder, "Testing", "Temporary", "LastTest.log")
    if os.path.exists(ctest):
        return ctest_results(ctest)
    logs = sorted(glob.glob(os.path.join(folder, "*.log")))
    if logs:
        return [r for log in logs for r in whole_results(log)]
    return None


def label(folder):
    parts = os.path.normpath(folder).split(os.sep)
    return " ".join(parts[-2:]) if parts[-1] == "whole" else parts[-1]


def print_failures(folders, tail=6):
    for folder in folders:
        r = results(folder) or []
        for name, outcome, _ in r:
            if outcome == "failed":
                print("%s: %s failed" % (label(folder), name))
        listing = os.path.join(folder, "failed")
        if not os.path.exists(listing):
            continue
        for line in open(listing, errors="replace"):
            fields = line.split()
            if len(fields) != 3:
                continue
            program, seed, status = fields
            print("%s: %s exited %s (--gtest_random_seed=%s); its output ends:" % (label(folder), program, status, seed))
            log = os.path.join(folder, program + ".log")
            lines = open(log, errors="replace").read().splitlines() if os.path.exists(log) else []
            lines = [l for l in lines if not re.match(r"\[ RUN      \] |\[       OK \] ", l) and l.strip()]
            # The first failed check, then the end.
            first = next((i for i, l in enumerate(lines) if re.search(r": Failure$|ERROR: |runtime error:", l)), None)
            shown = list(range(first, min(first + 4, len(lines)))) if first is not None else []
            shown += [i for i in range(max(len(lines) - tail, 0), len(lines)) if i not in shown]
            for i in sorted(shown):
                print("    " + lines[i][:160])


def main():
    folders = sys.argv[1:]
    if folders[:1] == ["--failures"]:
        print_failures(folders[1:])
        return
    if not folders:
        sys.exit(__doc__)
    print()
    print("%-14s %6s %7s %7s %8s" % ("run", "tests", "passed", "failed", "skipped"))
    for folder in folders:
        r = results(folder)
        if r is None:
            print("%-14s %s" % (label(folder), "no test run recorded"))
            continue
        count = collections.Counter(outcome for _, outcome, _ in r)
        print("%-14s %6d %7d %7d %8d" % (label(folder), len(r), count["passed"], count["failed"], count["skipped"]))
        reasons = collections.Counter(reason for _, outcome, reason in r if outcome == "skipped")
        for reason, n in sorted(reasons.items(), key=lambda item: (-item[1], item[0])):
            print("%14d skipped: %s" % (n, reason[:110]))
        for name, outcome, _ in r:
            if outcome == "failed":
                print("%14s failed: %s" % ("", name))


if __name__ == "__main__":
    main()
