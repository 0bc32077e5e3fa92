#!/usr/bin/env python3
"""Lists include cycles among the units of src/.

A unit is a header and its sources: "uMain.h" with "uMain.cpp", and a source
without a header of its own ("RqEngineWindows.cpp", "uInstallFiles.cpp") with
the unit whose name is the longest start of its own in the same folder. Unit A
depends on unit B when a file of A includes B's header ("app/uMain.h").

Usage: include_cycles.py [SRC_DIR] [--check FOLDER ...]
Prints each group of units that reach each other through includes (a
strongly connected group of more than one unit) with one cycle through it. With --check, exits 1 when
a cycle lies wholly inside one of the folders named (relative to SRC_DIR).
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def units(src):
    """Maps each file (relative to src) to its unit name ("app/uMain")."""
    files = []
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".cpp")):
                files.append(os.path.relpath(os.path.join(root, name), src))
    headers = {f[:-2] for f in files if f.endswith(".h")}
    owner = {}
    for f in files:
        stem = f.rsplit(".", 1)[0]
        if stem in headers:
            owner[f] = stem
            continue
        folder = os.path.dirname(stem)
        base = os.path.basename(stem)
        best = None
        for h in headers:
            if os.path.dirname(h) == folder and base.startswith(os.path.basename(h)):
                if best is None or len(h) > len(best):
                    best = h
        owner[f] = best or stem
    return owner


def graph(src, owner):
    edges = {u: set() for u in owner.values()}
    for f, unit in owner.items():
        with open(os.path.join(src, f), encoding="utf-8", errors="replace") as fh:
            for inc in INCLUDE.findall(fh.read()):
                target = owner.get(inc)
                if target and target != unit:
                    edges[unit].add(target)
    return edges


def cycles(edges):
    """Strongly connected groups of more than one unit (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def shortest_cycle(group, edges):
    """The shortest cycle through the group's first unit: a -> b -> ... -> a."""
    members = set(group)
    start = group[0]
    prev = {start: None}
    queue = [start]
    while queue:
        v = queue.pop(0)
        for w in sorted(edges[v]):
            if w == start:
                trail = [v]
                while prev[trail[-1]] is not None:
                    trail.append(prev[trail[-1]])
                return list(reversed(trail)) + [start]
            if w in members and w not in prev:
                prev[w] = v
                queue.append(w)
    return [start]


def describe(group, edges):
    text = " -> ".join(shortest_cycle(group, edges))
    return text + "  [units in the cycle: " + ", ".join(group) + "]"


def main(argv):
    args = argv[1:]
    check = []
    if "--check" in args:
        i = args.index("--check")
        check = args[i + 1:]
        args = args[:i]
    src = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "src")
    owner = units(src)
    edges = graph(src, owner)
    found = cycles(edges)
    failed = False
    for group in found:
        print(describe(group, edges))
        folders = {u.split("/", 1)[0] for u in group}
        if len(folders) == 1 and folders.pop() in check:
            failed = True
    if not found:
        print("no include cycles")
    for folder in check:
        inside = [g for g in found if {u.split("/", 1)[0] for u in g} == {folder}]
        print(f"{folder}: {len(inside)} cycle(s)" if inside else f"{folder}: none")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
