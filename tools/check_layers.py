#!/usr/bin/env python3
"""Checks that every include in src/ runs down the package order, never up.

Usage:
  tools/check_layers.py [ROOT]     check the tree at ROOT (default: this tree)
  tools/check_layers.py --self-test

The package order is read from the root CMakeLists.txt, from the list
`set(KP_PACKAGES ...)`: a package may use only the packages listed before it.
The program entry, src/entry, comes after all of them.

An entry may name a sub-folder (`app/link`): its files are src/app/link/...,
its headers are included as "app/link/...", and it is a package of its own
with its own place in the order. A file belongs to the longest listed folder
that holds it, so src/app/link/x.cpp is in app/link and src/app/x.cpp in app.

Checks:
 1. Every `#include "<pkg>/..."` in src/ names a package listed no later than
    the including file's package.
 2. No file reaches itself through includes (a loop of files).
 3. Every folder in src/ with a CMakeLists.txt is listed (or is the entry).

Exit status 0 when everything holds, 1 otherwise.
"""
import os
import re
import sys
import tempfile

ENTRY = "entry"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_packages(root):
    """The KP_PACKAGES list from ROOT/CMakeLists.txt, in order."""
    path = os.path.join(root, "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"#[^\n]*", "", text)
    m = re.search(r"\bset\s*\(\s*KP_PACKAGES\b([^)]*)\)", text)
    if not m:
        raise SystemExit("%s: no set(KP_PACKAGES ...) found" % path)
    packages = m.group(1).split()
    if not packages:
        raise SystemExit("%s: KP_PACKAGES is empty" % path)
    return packages


def strip_comments(text):
    """The text with C and C++ comments blanked, line breaks kept."""
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', lambda m: m.group(0) if m.group(0)[0] == '"' else blank(m),
                  text, flags=re.S)


def package_of(rel, order):
    """The package whose folder holds REL (a path under src/, with /), or None."""
    best = None
    for pkg in order:
        if rel.startswith(pkg + "/") and (best is None or len(pkg) > len(best)):
            best = pkg
    return best


def source_files(root):
    src = os.path.join(root, "src")
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(dirpath, name)
                yield os.path.relpath(full, src).replace(os.sep, "/")


def find_cycles(graph):
    """Every group of files that reach each other (Tarjan), as a list of
    loops, each a path that starts and ends at the same file."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    groups = []
    counter = [0]

    def visit(start):
        # Iterative, so deep include chains cannot overflow Python's stack.
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    top = stack.pop()
                    on_stack.discard(top)
                    group.append(top)
                    if top == node:
                        break
                if len(group) > 1 or node in graph.get(node, ()):
                    groups.append(sorted(group))

    for node in sorted(graph):
        if node not in index:
            visit(node)

    loops = []
    for group in groups:
        members = set(group)
        start = group[0]
        # Shortest way back to the start inside the group, for the report.
        previous = {start: None}
        queue = [start]
        found = None
        while queue and found is None:
            nxt = []
            for node in queue:
                for child in sorted(graph.get(node, ())):
                    if child == start:
                        found = node
                        break
                    if child in members and child not in previous:
                        previous[child] = node
                        nxt.append(child)
                if found is not None:
                    break
            queue = nxt
        path = [start]
        node = found
        while node is not None and node != start:
            path.append(node)
            node = previous[node]
        path = [start] + list(reversed(path[1:])) + [start]
        loops.append(path)
    return loops


def check(root):
    """Problems found in the tree at ROOT, as 'file:line: text' strings."""
    packages = read_packages(root)
    order = packages + [ENTRY]
    rank = {pkg: i for i, pkg in enumerate(order)}
    problems = []
    src = os.path.join(root, "src")

    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        rel = os.path.relpath(dirpath, src).replace(os.sep, "/")
        if rel != "." and "CMakeLists.txt" in filenames and rel not in rank:
            problems.append("src/%s/CMakeLists.txt: the folder is a package but not listed in KP_PACKAGES" % rel)

    files = set(source_files(root))
    graph = {}
    for rel in sorted(files):
        pkg = package_of(rel, order)
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as f:
            text = strip_comments(f.read())
        edges = set()
        for m in INCLUDE_RE.finditer(text):
            target = m.group(1)
            line = text.count("\n", 0, m.start()) + 1
            # A name beside the including file first, as the compiler looks.
            beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
            if beside in files and "/" not in target:
                edges.add(beside)
                continue
            if target in files:
                edges.add(target)
            used = package_of(target, order)
            if used is None or pkg is None:
                continue
            if rank[used] > rank[pkg]:
                problems.append('src/%s:%d: package %s includes "%s" of package %s, which comes later in the order' %
                                (rel, line, pkg, target, used))
        graph[rel] = edges

    for loop in find_cycles(graph):
        problems.append("src/%s: include loop: %s" % (loop[0], " -> ".join(loop)))
    return problems


SELF_TEST_FILES = {
    "CMakeLists.txt": """
# Packages in order.
set(KP_PACKAGES
  base app/link app  # a sub-folder package sits below its parent
  platform)
""",
    "src/base/CMakeLists.txt": "",
    "src/base/a.h": '#include <vector>\n#include "base/b.h"\n',
    "src/base/b.h": '// #include "app/x.h" is only a comment\n#include "base/c.h"\n',
    "src/base/c.h": '#include "base/a.h"\n',
    "src/base/ok.cpp": '#include "base/a.h"\n#include "third_party.h"\n',
    "src/base/up.cpp": '#include "base/ok.h"\n/* a comment */ #include "platform/p.h"\n',
    "src/app/link/CMakeLists.txt": "",
    "src/app/link/l.h": '#include "base/a.h"\n',
    "src/app/link/l.cpp": '#include "app/link/l.h"\n#include "app/x.h"\n',
    "src/app/CMakeLists.txt": "",
    "src/app/x.h": '#include "app/link/l.h"\n#include "self.h"\n',
    "src/app/self.h": '#include "self.h"\n',
    "src/app/detail/d.h": '#include "app/x.h"\n',
    "src/platform/CMakeLists.txt": "",
    "src/platform/p.h": '#include "app/x.h"\n#include "entry/run.h"\n',
    "src/stray/CMakeLists.txt": "",
    "src/entry/run.h": '#include "platform/p.h"\n',
}

SELF_TEST_EXPECTED = [
    'src/base/up.cpp:2: package base includes "platform/p.h" of package platform',
    'src/app/link/l.cpp:2: package app/link includes "app/x.h" of package app',
    'src/platform/p.h:2: package platform includes "entry/run.h" of package entry',
    "src/base/a.h: include loop: base/a.h -> base/b.h -> base/c.h -> base/a.h",
    "src/app/self.h: include loop: app/self.h -> app/self.h",
    "src/entry/run.h: include loop: entry/run.h -> platform/p.h -> entry/run.h",
    "src/stray/CMakeLists.txt: the folder is a package but not listed",
]


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in SELF_TEST_FILES.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        problems = check(root)
        order = read_packages(root)

    failures = []
    if order != ["base", "app/link", "app", "platform"]:
        failures.append("read_packages = %r" % order)
    for want in SELF_TEST_EXPECTED:
        if not any(p.startswith(want) for p in problems):
            failures.append("expected a problem starting: %s" % want)
    for p in problems:
        if not any(p.startswith(want) for want in SELF_TEST_EXPECTED):
            failures.append("unexpected problem: %s" % p)

    cases = [
        ("app/link/l.cpp", "app/link"),
        ("app/linker/y.cpp", "app"),
        ("app/detail/d.h", "app"),
        ("base/a.h", "base"),
        ("entry/run.h", "entry"),
        ("stray/s.h", None),
    ]
    for rel, want in cases:
        got = package_of(rel, order + [ENTRY])
        if got != want:
            failures.append("package_of(%r) = %r, want %r" % (rel, got, want))

    for failure in failures:
        print("self-test: " + failure)
    if failures:
        print("self-test: problems seen:\n  " + "\n  ".join(problems))
        return 1
    print("check_layers self-test: ok")
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return self_test()
    if len(argv) > 1 and argv[1].startswith("-"):
        print(__doc__)
        return 2
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print("check_layers: %d problem(s)" % len(problems))
        return 1
    order = read_packages(root) + [ENTRY]
    print("check_layers: %d files in %d packages, every include runs down the order: %s" %
          (len(list(source_files(root))), len(order), " ".join(order)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
