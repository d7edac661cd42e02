#!/usr/bin/env python3
"""Fails when an object of src/ or platform/ takes a static local's guard.

    scripts/check_static_guards.py --objects LIST [--nm NM] [--objdump OBJDUMP]

LIST names the object files of every target of src/ and platform/, one a
line (the tests' CMake writes it into the build folder). A function-local
static with a dynamic initialiser is made under a guard (__cxa_guard_acquire)
that a thread cut off by a fork leaves taken, so the child waits in its
first use for good (Execution/ForkLocks.hpp, static locals). Each object
whose undefined symbols (nm -u) hold __cxa_guard_acquire is disassembled to
name the functions that call it; every such function that ALLOWED below does
not excuse is one line "<source> (<target>): <function>", and the exit
status is 1. So is an object not built yet, and an entry of ALLOWED that
matches nothing (the guard it excused is gone, or the check no longer sees
guards).
"""
import argparse
import os
import re
import subprocess
import sys

GUARD = "__cxa_guard_acquire"

# (source, function): why a fork never finds the guard taken.
ALLOWED = {
    ("src/duz/impl/string_concat.cpp", "duz::impl::getStringAddAllocator()"):
        "first called by a static initialiser of the same unit, before main: "
        "no thread and no fork exist yet, and later calls find it made",
}

OBJECT = re.compile(r"/(src|platform)/CMakeFiles/([^/]+)\.dir/(.+)\.o$")
LABEL = re.compile(r"^[0-9a-f]+ <(.*)>:$")
CALL = re.compile(r"\sR_\w+\s+" + re.escape(GUARD) + r"(?:[-+]0x[0-9a-f]+)?$")


def source_of(path):
    """(source under the tree, target) of an object path."""
    m = OBJECT.search(os.path.normpath(path))
    if not m:
        return path, "?"
    return m.group(1) + "/" + m.group(3), m.group(2)


def guarded_objects(nm, paths):
    """The objects among paths whose undefined symbols hold the guard: one
    nm for many objects ("<object>: U <symbol>" a line)."""
    found = set()
    for i in range(0, len(paths), 200):
        out = subprocess.run([nm, "-u", "-A"] + paths[i:i + 200],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            path, _, rest = line.rpartition(":")
            if rest.split()[-1:] == [GUARD]:
                found.add(path)
    return found


def guarded_functions(objdump, path):
    """The demangled functions of an object that call the guard."""
    text = subprocess.run([objdump, "-dr", "-C", "--no-show-raw-insn", path],
                          check=True, capture_output=True, text=True).stdout
    found, function = set(), "?"
    for line in text.splitlines():
        m = LABEL.match(line)
        if m:
            function = m.group(1)
        elif CALL.search(line):
            found.add(function)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objects", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args()
    objects = sorted({line.strip() for line in open(args.objects) if line.strip()})
    if not objects:
        print(f"{args.objects}: no objects listed")
        return 1
    problems, used = [], set()
    for path in objects:
        if not os.path.exists(path):
            problems.append("%s (%s): not built" % source_of(path))
    for path in sorted(guarded_objects(args.nm, [p for p in objects if os.path.exists(p)])):
        source, target = source_of(path)
        for function in sorted(guarded_functions(args.objdump, path)):
            if (source, function) in ALLOWED:
                used.add((source, function))
            else:
                problems.append(f"{source} ({target}): {function} takes a static local's guard")
    for source, function in sorted(set(ALLOWED) - used):
        problems.append(f"{source}: allowed guard of {function} not found")
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} problem(s) in {len(objects)} objects: make each static in "
              "static storage under pthread_once (duz/ext/once_value) or constant-initialised")
        return 1
    print(f"{len(objects)} objects, no static local's guard but the allowed ones")
    return 0


if __name__ == "__main__":
    sys.exit(main())
