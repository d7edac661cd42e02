#!/usr/bin/env python3
"""Fails when the target graph of a build has a cycle.

    scripts/check_build_graph.py <build folder>

Writes CMake's graph of the build (cmake --graphviz) into <build>/graph/ and
walks it: a target that depends on itself through any chain of
target_link_libraries or add_dependencies is named with the chain, and the
exit status is 1.
"""
import os
import re
import subprocess
import sys


def edges_of(dot):
    names, programs, edges = {}, set(), []
    for line in open(dot):
        m = re.match(r'\s*"(node\d+)" \[ label = "([^"]*)", shape = (\w+)', line)
        if m:
            names[m.group(1)] = m.group(2)
            if m.group(3) == "egg":
                programs.add(m.group(1))
            continue
        m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
        if m:
            edges.append((m.group(1), m.group(2)))
    graph = {}
    for a, b in edges:
        # CMake draws an edge from a program to itself when a command of
        # its own build runs it; nothing links a program, so it closes no
        # cycle of the build.
        if a == b and a in programs:
            continue
        graph.setdefault(names[a], set()).add(names[b])
    return graph


def find_cycle(graph):
    """A list of targets that closes a cycle, or None."""
    state = {}  # 1 on the path, 2 done
    for start in sorted(graph):
        if state.get(start):
            continue
        path, stack = [start], [iter(sorted(graph.get(start, ())))]
        state[start] = 1
        while stack:
            child = next(stack[-1], None)
            if child is None:
                state[path.pop()] = 2
                stack.pop()
                continue
            if state.get(child) == 1:
                return path[path.index(child):] + [child]
            if not state.get(child):
                state[child] = 1
                path.append(child)
                stack.append(iter(sorted(graph.get(child, ()))))
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    out = os.path.join(build, "graph")
    os.makedirs(out, exist_ok=True)
    dot = os.path.join(out, "targets.dot")
    subprocess.run(["cmake", "--graphviz=" + dot, build], check=True, stdout=subprocess.DEVNULL)
    graph = edges_of(dot)
    cycle = find_cycle(graph)
    if cycle:
        print("build graph of %s has a cycle: %s" % (build, " -> ".join(cycle)), file=sys.stderr)
        sys.exit(1)
    print("build graph of %s: %d targets, no cycle" % (build, len(graph)))


if __name__ == "__main__":
    main()
