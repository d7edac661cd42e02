#!/usr/bin/env python3
"""Fails when an object of src/ or platform/ takes a static local's guard.

    scripts/check_static_guards.py --objects LIST [--programs LIST] [--nm NM] [--objdump OBJDUMP]
                                   [--readelf READELF]
    scripts/check_static_guards.py --self-test

LIST names the object files of every target of src/ and platform/, one a
line (the build writes it into its folder: code_objects.txt, for every
preset). With --programs, the objects of every other target as well
(program_objects.txt: tests, fuzz targets, benchmarks): an inline function
of a header of src/ or platform/ that only such a unit calls is made there
alone. In those objects each guard is traced to the function that owns the
static (the guard variable's name tells it, also where the compiler folded
the function into its caller), and that function's file is read from the
object's debug information; a guard of a function declared under src/ or
platform/ is a problem like one of the library's own objects. Objects built
without debug information (the release build) are counted and left to the
presets with it. A function-local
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_lock_table as objects_of  # noqa: E402  (the object readers shared with it)

LABEL = re.compile(r"^[0-9a-f]+ <(.*)>:$")
CALL = re.compile(r"\sR_\w+\s+" + re.escape(GUARD) + r"(?:[-+]0x[0-9a-f]+)?$")


def source_of(path):
    """(source under the tree, target) of an object path."""
    source, target = objects_of.source_of(path)
    return (source, target) if source else (path, "?")


def guarded_objects(nm, paths):
    """The objects among paths whose undefined symbols hold the guard."""
    return {path for path, symbols in objects_of.undefined(nm, paths).items() if GUARD in symbols}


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


def guard_owner(symbol):
    """The linkage name of the function whose static a guard variable
    (_ZGVZ<function>E<length><name>[discriminator]) guards, or None."""
    if not symbol.startswith("_ZGVZ"):
        return None
    body = re.sub(r"(?:_\d|__\d+_)$", "", symbol[5:])
    for m in reversed(list(re.finditer(r"E(\d+)", body))):
        if len(body) - m.end() == int(m.group(1)):
            return "_Z" + body[:m.start()]
    return None


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return dict(zip(names, out.splitlines())) if out else {n: n for n in names}


def inline_guards(objdump, readelf, root, path):
    """(has debug information, [(file of src/ or platform/, function)]): the
    functions declared under src/ or platform/ whose static an object of
    another target makes under a guard."""
    calls = objects_of.functions_and_calls(objdump, path)
    owners = set()
    for function, symbols in calls.items():
        if GUARD in symbols:
            guards = [guard_owner(s) for s in symbols if s.startswith("_ZGVZ")]
            owners |= {g for g in guards if g} or {function}
    if not owners or all(objects_of.FOREIGN.match(o) for o in owners):
        return True, []
    info = objects_of.Declarations(readelf, root, path)
    found = set()
    names = demangle(sorted(owners))
    plain = objects_of.plain_names(owners)
    for owner in owners:
        for source in info.files_of(owner, plain.get(owner, owner)):
            found.add((source, names.get(owner, owner)))
    return info.has_lines, sorted(found)


def check(root, objects, programs, nm, objdump, readelf):
    """(problems, notes) of the objects of src/ and platform/ and of the
    other targets' objects."""
    problems, notes, used = [], [], set()
    for path in objects:
        if not os.path.exists(path):
            problems.append("%s (%s): not built" % source_of(path))
    for path in sorted(guarded_objects(nm, [p for p in objects if os.path.exists(p)])):
        source, target = source_of(path)
        for function in sorted(guarded_functions(objdump, path)):
            if (source, function) in ALLOWED:
                used.add((source, function))
            else:
                problems.append(f"{source} ({target}): {function} takes a static local's guard")
    built = [p for p in programs if os.path.exists(p)]
    if len(built) < len(programs):
        notes.append(f"{len(programs) - len(built)} objects of other targets not built, not read")
    candidates = sorted(guarded_objects(nm, built))
    results = objects_of.parallel(lambda p: objects_of.ObjectCache.get(
        "guards", root, p, lambda: inline_guards(objdump, readelf, root, p)), candidates)
    found, no_lines = {}, 0
    for path, (lines, guards) in zip(candidates, results):
        no_lines += not lines
        for source, function in guards:
            found.setdefault((source, function), set()).add(
                (objects_of.TARGET.search(path) or [None, "?"])[1])
    if no_lines:
        notes.append(f"{no_lines} objects of other targets without debug information: the inline "
                     "functions of src/ and platform/ they make are checked on the presets with it")
    for (source, function), targets in sorted(found.items()):
        if (source, function) in ALLOWED:
            used.add((source, function))
        else:
            problems.append(f"{source} (inline in {', '.join(sorted(targets))}): {function} "
                            "takes a static local's guard")
    for source, function in sorted(set(ALLOWED) - used):
        problems.append(f"{source}: allowed guard of {function} not found")
    return problems, notes


# Planted trees for --self-test: sources (path: text), which objects to
# build of them, and per expected problem the texts its line holds.
SELF_TEST_SOURCES = {
    "src/lib/ok.cpp": "int value(int x) { static int n = 3; return n + x; }\n",
    "src/lib/h.hpp": "#include <string>\ninline unsigned long name_length() {\n"
                     "  static const unsigned long n = std::string(\"lib\").size();\n  return n;\n}\n",
    "src/lib/uses.cpp": "#include \"h.hpp\"\nunsigned long size() { return name_length(); }\n",
    "tests/lib/h_test.cpp": "#include \"../../src/lib/h.hpp\"\nbool named() { return name_length() != 0; }\n"
                            "int counted() { static int n = std::string(\"x\").size(); return n; }\n",
}
SELF_TEST_CASES = [
    ("a guard in a header's inline function, made in a library object",
     ["src/lib/ok.cpp", "src/lib/uses.cpp"], ["tests/lib/h_test.cpp"],
     [["src/lib/uses.cpp (lib): ", "takes a static local's guard"],
      ["src/lib/h.hpp (inline in lib_tests): name_length() takes a static local's guard"]]),
    ("a guard in a header's inline function only a test's unit calls",
     ["src/lib/ok.cpp"], ["tests/lib/h_test.cpp"],
     [["src/lib/h.hpp (inline in lib_tests): name_length() takes a static local's guard"]]),
    ("a test's own guard and a constant static",
     ["src/lib/ok.cpp"], [], []),
]


def self_test(nm, objdump, readelf):
    import tempfile
    failed = 0
    for optimise in ("-O0", "-O2"):
        with tempfile.TemporaryDirectory(prefix="check_static_guards.") as root:
            objects_of.plant_tree(root, SELF_TEST_SOURCES)
            made = {path: objects_of.compile_planted(root, path, "lib" if path.startswith("src/") else "lib_tests",
                                                     [optimise])
                    for path in SELF_TEST_SOURCES if path.endswith(".cpp")}
            for name, library, others, expected in SELF_TEST_CASES:
                global ALLOWED
                kept, ALLOWED = ALLOWED, {}
                try:
                    problems, _ = check(root, [made[p] for p in library], [made[p] for p in others],
                                        nm, objdump, readelf)
                finally:
                    ALLOWED = kept
                failed += not objects_of.judged(f"{name} ({optimise})", expected, problems)
    total = 2 * len(SELF_TEST_CASES)
    print("self-test: %d of %d trees misjudged" % (failed, total), file=sys.stderr if failed else sys.stdout)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objects")
    parser.add_argument("--programs", help="the objects of the other targets (program_objects.txt)")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--root", default=objects_of.ROOT)
    parser.add_argument("--self-test", action="store_true", help="check the check against planted trees")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.nm, args.objdump, args.readelf)
    if not args.objects:
        parser.error("--objects is required")
    objects = objects_of.read_list(args.objects)
    programs = objects_of.read_list(args.programs) if args.programs else []
    if not objects:
        print(f"{args.objects}: no objects listed")
        return 1
    objects_of.ObjectCache.load([args.objects])
    problems, notes = check(args.root, objects, programs, args.nm, args.objdump, args.readelf)
    objects_of.ObjectCache.save()
    for line in notes:
        print("note: " + line)
    for line in problems:
        print(line)
    count = len(objects) + len(programs)
    if problems:
        print(f"{len(problems)} problem(s) in {count} objects: make each static in "
              "static storage under pthread_once (duz/ext/once_value) or constant-initialised")
        return 1
    print(f"{count} objects, no static local's guard of src/ or platform/ but the allowed ones")
    return 0


if __name__ == "__main__":
    sys.exit(main())
