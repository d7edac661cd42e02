#!/usr/bin/env python3
"""Checks every #include of src/ and platform/ against the floors of LAYERS.

    scripts/check_layers.py                  the whole tree; exit 1 on a violation
    scripts/check_layers.py --where PATH...  where include paths resolve, and on which floor
    scripts/check_layers.py --self-test      the check against small planted trees; exit 1 if it misjudges one

An include resolves as the compiler finds it: beside the including file, then
under src/, then under platform/ (the order of the include paths); a
generated header through its template (BuildInfo.hpp from BuildInfo.hpp.in).
Each violation is one line "file:line: ...", and the exit status is 1:
  - a file includes a header of a higher floor;
  - an include cycle across units: header a of one unit includes header b
    of another, while a file of b's unit (b itself, its .cpp, any other)
    includes a, directly or through further headers. The message names the
    cycle's files: "a.h -> b.h -> a.h", or "a.h -> b.h = c.cpp -> d.h -> a.h"
    where "=" joins b to the file of its unit that leads back;
  - a file of src/ or platform/ that no line of LAYERS takes;
  - an include path found under both src/ and platform/ (the stand-in would
    be shadowed) or, in double quotes, under neither;
  - a header of platform/ whose include guard does not begin with PLATFORM_
    (the mark of a stand-in), or one of src/ whose guard does.
A malformed LAYERS stops the check with status 2.
"""
import argparse
import collections
import os
import re
import sys
import tempfile

TREES = ("src", "platform")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".def", ".inc", ".in")
HEADER_SUFFIXES = (".h", ".hpp", ".def", ".inc", ".in")
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^">]+)[">]')
GUARD = re.compile(r"\s*#\s*(?:ifndef\s+(\w+)|pragma\s+once)")
STAND_IN_GUARD = "PLATFORM_"


class LayersError(Exception):
    pass


Unit = collections.namedtuple("Unit", "floor rank line text")


def is_source(name):
    return name.endswith(SOURCE_SUFFIXES) or "." not in name


def is_header(name):
    return name.endswith(HEADER_SUFFIXES) or "." not in name


def stem(path):
    return os.path.basename(path).split(".")[0]


class Layers:
    """The units of LAYERS: folders (with their subfolders) and named files
    of one folder, each on a floor."""

    def __init__(self, root, path):
        self.root = root
        self.path = path
        self.floors = []  # lowest first
        self.by_folder = {}  # folder -> unit
        self.by_name = {}  # (folder, stem) -> unit
        self.parse(open(os.path.join(root, path)).read())

    def fail(self, line, message):
        raise LayersError("%s:%d: %s" % (self.path, line, message))

    def logical_lines(self, text):
        """(line number, words) per line; an indented line continues the one above."""
        out = []
        for number, raw in enumerate(text.splitlines(), 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            if raw[0] in " \t" and out:
                out[-1][1].extend(words)
            else:
                out.append((number, words))
        return out

    def parse(self, text):
        last_floor = None
        for number, words in self.logical_lines(text):
            floor, paths = words[0], words[1:]
            if floor != last_floor:
                if floor in self.floors:
                    self.fail(number, "floor %s appears again after floor %s: keep its lines together" %
                              (floor, last_floor))
                self.floors.append(floor)
                last_floor = floor
            if not paths:
                self.fail(number, "floor %s without a folder" % floor)
            unit = Unit(floor, len(self.floors) - 1, number, " ".join(words))
            folder, named = None, False
            for word in paths + ["/"]:
                if word.endswith("/"):
                    if folder is not None and not named:
                        if folder in self.by_folder:
                            self.fail(number, "%s is already taken by line %d" % (folder, self.by_folder[folder].line))
                        self.by_folder[folder] = unit
                    if word == "/":
                        break
                    folder, named = word.rstrip("/"), False
                    if folder.split("/")[0] not in TREES or not os.path.isdir(os.path.join(self.root, folder)):
                        self.fail(number, "%s is not a folder of %s" % (word, " or ".join(t + "/" for t in TREES)))
                elif "/" in word:
                    self.fail(number, "%s: a folder ends with /, a name has none" % word)
                elif folder is None:
                    self.fail(number, "%s: a name needs a folder before it" % word)
                else:
                    named = True
                    if (folder, word) in self.by_name:
                        self.fail(number, "%s/%s is already taken by line %d" %
                                  (folder, word, self.by_name[(folder, word)].line))
                    files = os.listdir(os.path.join(self.root, folder))
                    if not any(stem(f) == word and is_source(f) for f in files):
                        self.fail(number, "no file %s.* in %s/" % (word, folder))
                    self.by_name[(folder, word)] = unit

    def unit_of(self, path):
        folder = os.path.dirname(path)
        unit = self.by_name.get((folder, stem(path)))
        while unit is None and folder:
            unit = self.by_folder.get(folder)
            folder = os.path.dirname(folder)
        return unit


class Tree:
    """The source files of src/ and platform/ with their resolved includes."""

    def __init__(self, root):
        self.root = root
        self.files = []
        for tree in TREES:
            for folder, dirs, names in os.walk(os.path.join(root, tree)):
                dirs.sort()
                for name in sorted(names):
                    if is_source(name):
                        self.files.append(os.path.relpath(os.path.join(folder, name), root))
        self.problems = []  # (file, line, message)
        self.includes = {f: self.read(f) for f in self.files}

    def exists(self, path):
        return os.path.isfile(os.path.join(self.root, path))

    def resolve(self, including, name, quoted=True):
        """The tree file an include names, or None (a system header)."""
        if quoted and including:
            beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
            if self.exists(beside):
                return beside
        found = [os.path.join(t, name) for t in TREES if self.exists(os.path.join(t, name))]
        if len(found) > 1:
            raise LookupError("found under both src/ and platform/: the stand-in is shadowed")
        if found:
            return found[0]
        generated = [os.path.join(t, name + ".in") for t in TREES if self.exists(os.path.join(t, name + ".in"))]
        if generated:
            return generated[0]
        if quoted:
            raise LookupError("found under neither src/ nor platform/")
        return None

    def read(self, path):
        out = []
        with open(os.path.join(self.root, path), errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                try:
                    target = self.resolve(path, m.group(2), m.group(1) == '"')
                except LookupError as e:
                    self.problems.append((path, number, '"%s" %s' % (m.group(2), e)))
                    continue
                if target is not None:
                    out.append((number, m.group(2), target))
        return out

    def guard(self, path):
        """The include guard macro, "#pragma once", or None."""
        with open(os.path.join(self.root, path), errors="replace") as f:
            for line in f:
                m = GUARD.match(line)
                if m:
                    return m.group(1) or "#pragma once"
        return None


def unit_label(unit, layers_path):
    """A unit as messages name it: its floor, its first folder (and name),
    and its line of LAYERS."""
    words = unit.text.split()
    return "%s%s (%s:%d)" % (" ".join(words[:3]), " ..." if len(words) > 3 else "", layers_path, unit.line)


def cycles(tree, units, layers_path):
    """Include cycles across units: header a of one unit includes header b of
    another, while a file of b's unit includes a, directly or through further
    headers. One problem per cycle, at a's include of b; the shortest way
    back is named, from b itself when b leads back."""
    included_by = collections.defaultdict(list)
    for f in tree.files:
        for _, _, target in tree.includes[f]:
            included_by[target].append(f)

    ways = {}  # a -> {file that reaches a: (steps, next file toward a)}

    def ways_to(a):
        if a not in ways:
            found = {a: (0, None)}
            queue = collections.deque([a])
            while queue:
                x = queue.popleft()
                for f in included_by[x]:
                    if f not in found:
                        found[f] = (found[x][0] + 1, x)
                        queue.append(f)
            ways[a] = found
        return ways[a]

    problems, reported = [], set()
    for a in tree.files:
        if not is_header(a) or units[a] is None:
            continue
        for number, _, b in tree.includes[a]:
            unit = units.get(b)
            if not is_header(b) or unit in (None, units[a]):
                continue
            found = ways_to(a)
            back = [c for c in found if units.get(c) == unit]
            if not back:
                continue
            c = min(back, key=lambda c: (c != b, found[c][0], c))
            way = [c]
            while found[way[-1]][1] is not None:
                way.append(found[way[-1]][1])
            if frozenset([a, b] + way) in reported:
                continue
            reported.add(frozenset([a, b] + way))
            labels = []
            for f in [a, b] + way:
                label = unit_label(units[f], layers_path) if units[f] else "(no unit)"
                if label not in labels:
                    labels.append(label)
            text = " -> ".join([a] + way) if c == b else "%s -> %s = %s" % (a, b, " -> ".join(way))
            problems.append((a, number, "include cycle across units %s and %s: %s" %
                             (", ".join(labels[:-1]), labels[-1], text)))
    return problems


def check(root, layers_path):
    layers = Layers(root, layers_path)
    tree = Tree(root)
    problems = list(tree.problems)
    units = {f: layers.unit_of(f) for f in tree.files}

    for f in tree.files:
        if units[f] is None:
            problems.append((f, 0, "no line of %s takes this file" % layers_path))

    for f in tree.files:
        if units[f] is None:
            continue
        for number, name, target in tree.includes[f]:
            u, t = units[f], units.get(target) or layers.unit_of(target)
            if t is not None and t.rank > u.rank:
                problems.append((f, number, "includes %s of floor %s, above this file's floor %s" %
                                 (target, t.floor, u.floor)))

    problems.extend(cycles(tree, units, layers_path))

    for f in tree.files:
        if not f.endswith((".h", ".hpp")):
            continue
        g = tree.guard(f)
        stand_in = f.startswith("platform/")
        if stand_in and not (g or "").startswith(STAND_IN_GUARD):
            problems.append((f, 0, "a stand-in's include guard begins with %s (found: %s)" % (STAND_IN_GUARD, g)))
        elif not stand_in and g and g.startswith(STAND_IN_GUARD):
            problems.append((f, 0, "include guard %s marks a stand-in, but the header is not under platform/" % g))

    includes = sum(len(v) for v in tree.includes.values())
    return problems, "%d files on %d floors, %d includes" % (len(tree.files), len(layers.floors), includes)


def where(root, layers_path, names):
    layers = Layers(root, layers_path)
    tree = Tree(root)
    status = 0
    for name in names:
        try:
            target = tree.resolve(None, name)
        except LookupError as e:
            print("%s: %s" % (name, e))
            status = 1
            continue
        unit = layers.unit_of(target)
        kind = "a stand-in" if target.startswith("platform/") else "this system's own"
        floor = "floor %s (%s:%d)" % (unit.floor, layers_path, unit.line) if unit else "on no floor"
        print("%s: %s, %s, %s" % (name, target, kind, floor))
    return status


# Planted trees for --self-test: LAYERS, the files (path: includes), and
# per expected problem the texts its line holds (none: the tree passes).
SELF_TEST_LAYERS = """\
kernel  src/krn/ha/
kernel  src/krn/thr/
kernel  src/krn/dptrc/
"""
SELF_TEST_CASES = [
    ("a header and its own .cpp", {
        "src/krn/ha/haxx.h": ["krn/thr/thrxx.h"],
        "src/krn/thr/thrxx.h": [],
        "src/krn/thr/thrxx.cpp": ["krn/thr/thrxx.h", "krn/ha/haxx.h"],
    }, [["src/krn/ha/haxx.h:1: include cycle across units kernel src/krn/ha/ (LAYERS:1) and kernel src/krn/thr/ "
         "(LAYERS:2): src/krn/ha/haxx.h -> src/krn/thr/thrxx.h = src/krn/thr/thrxx.cpp -> src/krn/ha/haxx.h"]]),
    ("another file of the unit", {
        "src/krn/ha/haxx.h": ["krn/thr/thrxx.h"],
        "src/krn/thr/thrxx.h": [],
        "src/krn/thr/thrxx.cpp": ["krn/thr/thrxx.h"],
        "src/krn/thr/thruxi.cpp": ["krn/ha/haxx.h"],
    }, [["src/krn/ha/haxx.h:1: include cycle across units",
         "src/krn/ha/haxx.h -> src/krn/thr/thrxx.h = src/krn/thr/thruxi.cpp -> src/krn/ha/haxx.h"]]),
    ("another file of the unit, through a header of a third", {
        "src/krn/ha/haxx.h": ["krn/thr/thrxx.h"],
        "src/krn/thr/thrxx.h": [],
        "src/krn/thr/thruxi.cpp": ["krn/dptrc/dptrace.h"],
        "src/krn/dptrc/dptrace.h": ["krn/ha/haxx.h"],
    }, [["src/krn/ha/haxx.h:1: include cycle across units kernel src/krn/ha/ (LAYERS:1), kernel src/krn/thr/ "
         "(LAYERS:2) and kernel src/krn/dptrc/ (LAYERS:3): src/krn/ha/haxx.h -> src/krn/thr/thrxx.h = "
         "src/krn/thr/thruxi.cpp -> src/krn/dptrc/dptrace.h -> src/krn/ha/haxx.h"]]),
    ("three headers of three units", {
        "src/krn/ha/haxx.h": ["krn/thr/thrxx.h"],
        "src/krn/thr/thrxx.h": ["krn/dptrc/dptrace.h"],
        "src/krn/dptrc/dptrace.h": ["krn/ha/haxx.h"],
    }, [["include cycle across units", "src/krn/ha/ (LAYERS:1)", "src/krn/thr/ (LAYERS:2)",
         "src/krn/dptrc/ (LAYERS:3)", "src/krn/ha/haxx.h -> src/krn/thr/thrxx.h",
         "src/krn/thr/thrxx.h -> src/krn/dptrc/dptrace.h", "src/krn/dptrc/dptrace.h -> src/krn/ha/haxx.h"]]),
    # Units of one floor use each other from their .cpp files, a circle
    # inside a unit is its own affair, and a header chain that never
    # returns is no cycle.
    ("a clean tree", {
        "src/krn/ha/haxx.h": ["krn/thr/thrxx.h"],
        "src/krn/ha/haxx.cpp": ["krn/ha/haxx.h", "krn/dptrc/dptrace.h"],
        "src/krn/thr/thrxx.h": ["krn/thr/thrint.h"],
        "src/krn/thr/thrint.h": ["krn/thr/thrxx.h"],
        "src/krn/thr/thrxx.cpp": ["krn/thr/thrxx.h"],
        "src/krn/dptrc/dptrace.h": [],
        "src/krn/dptrc/dptrace.cpp": ["krn/dptrc/dptrace.h", "krn/ha/haxx.h"],
    }, []),
]


def self_test():
    failed = 0
    for name, files, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory(prefix="check_layers.") as root:
            with open(os.path.join(root, "LAYERS"), "w") as f:
                f.write(SELF_TEST_LAYERS)
            for folder in re.findall(r"\bsrc/\S+/", SELF_TEST_LAYERS):
                os.makedirs(os.path.join(root, folder))
            for path, includes in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write("".join('#include "%s"\n' % i for i in includes))
            problems, _ = check(root, "LAYERS")
        lines = ["%s:%d: %s" % p for p in sorted(set(problems))]
        missing = [e for e in expected if not any(all(t in line for t in e) for line in lines)]
        if missing or len(lines) != len(expected):
            failed += 1
            print("FAILED %s: expected %s, found %s" % (name, expected or "no problem", lines or "none"),
                  file=sys.stderr)
        else:
            print("ok %s" % name)
    print("self-test: %d of %d trees misjudged" % (failed, len(SELF_TEST_CASES)),
          file=sys.stderr if failed else sys.stdout)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the checkout (default: the one of this script)")
    parser.add_argument("--layers", default="LAYERS", help="the floors file, relative to the root")
    parser.add_argument("--where", nargs="+", metavar="PATH", help="include paths to look up")
    parser.add_argument("--self-test", action="store_true", help="check the check against planted trees")
    args = parser.parse_args()
    try:
        if args.self_test:
            return self_test()
        if args.where:
            return where(args.root, args.layers, args.where)
        problems, summary = check(args.root, args.layers)
    except LayersError as e:
        print(e, file=sys.stderr)
        return 2
    for f, line, message in sorted(set(problems)):
        print("%s:%d: %s" % (f, line, message) if line else "%s: %s" % (f, message), file=sys.stderr)
    if problems:
        print("layers: %d violations (%s)" % (len(set(problems)), summary), file=sys.stderr)
        return 1
    print("layers: %s, no violation" % summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
