#!/usr/bin/env python3
"""Checks every #include of src/ and platform/ against the floors of LAYERS.

    scripts/check_layers.py                  the whole tree; exit 1 on a violation
    scripts/check_layers.py --where PATH...  where include paths resolve, and on which floor

An include resolves as the compiler finds it: beside the including file, then
under src/, then under platform/ (the order of the include paths); a
generated header through its template (BuildInfo.hpp from BuildInfo.hpp.in).
Each violation is one line "file:line: ...", and the exit status is 1:
  - a file includes a header of a higher floor;
  - two files of different units are tied both ways: header a includes
    header b, while b or a file named after b beside it (b.cpp, bLocks.cpp)
    includes a;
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


def owner(path, headers, layers):
    """The header a file belongs to: its own name, or the longest header name
    of its folder and unit that begins it (ClientRuntimeLogon.cpp belongs to
    ClientRuntime.hpp)."""
    folder, name, unit = os.path.dirname(path), stem(path), layers.unit_of(path)
    best = None
    for h in headers.get(folder, ()):
        if name.startswith(h) and layers.unit_of(os.path.join(folder, h)) == unit:
            if best is None or len(h) > len(best):
                best = h
    return (folder, best or name)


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

    # Two-way ties: header a includes header b of another unit, while a file
    # of b's name includes a.
    headers = collections.defaultdict(set)
    for f in tree.files:
        if is_header(f):
            headers[os.path.dirname(f)].add(stem(f))
    files_of = collections.defaultdict(list)
    for f in tree.files:
        files_of[owner(f, headers, layers)].append(f)
    reported = set()
    for a in tree.files:
        if not is_header(a) or units[a] is None:
            continue
        for number, _, b in tree.includes[a]:
            if not is_header(b) or units.get(b) in (None, units[a]):
                continue
            pair = frozenset((owner(a, headers, layers), owner(b, headers, layers)))
            if pair in reported:
                continue
            for c in files_of[owner(b, headers, layers)]:
                back = [n for n, _, x in tree.includes.get(c, ()) if x == a]
                if back:
                    reported.add(pair)
                    problems.append((a, number, "includes %s, while %s:%d includes %s: a two-way tie of units %s:%d "
                                     "and %s:%d" % (b, c, back[0], a, layers_path, units[a].line, layers_path,
                                                    units[b].line)))
                    break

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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the checkout (default: the one of this script)")
    parser.add_argument("--layers", default="LAYERS", help="the floors file, relative to the root")
    parser.add_argument("--where", nargs="+", metavar="PATH", help="include paths to look up")
    args = parser.parse_args()
    try:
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
