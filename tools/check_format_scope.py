#!/usr/bin/env python3
"""Keeps the code formatter on C++ files.

scripts/format must select C++ files only, and clang-format run straight on
a Markdown file under docs/ (as an editor or a hook may do) must leave it as
it is. Usage: check_format_scope.py TREE
"""
import pathlib
import shutil
import subprocess
import sys

CPP = {".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh", ".hxx", ".inc"}


def main() -> int:
    tree = pathlib.Path(sys.argv[1]).resolve()
    bad = []
    listed = subprocess.run([str(tree / "scripts" / "format"), "--list"], cwd=tree, check=True,
                            capture_output=True, text=True).stdout.split()
    bad += [f"scripts/format would format {f}" for f in listed if pathlib.Path(f).suffix not in CPP]
    if not listed:
        bad.append("scripts/format selects no file at all")
    skipped = subprocess.run([str(tree / "scripts" / "format"), "--list", "README.md", "docs/locks.md"], cwd=tree,
                             check=True, capture_output=True, text=True).stdout.split()
    bad += [f"scripts/format takes {f} when named" for f in skipped]
    clang_format = shutil.which("clang-format")
    if clang_format:
        for md in sorted((tree / "docs").rglob("*.md")):
            text = md.read_text(encoding="utf-8")
            out = subprocess.run([clang_format, str(md)], cwd=tree, check=True, capture_output=True,
                                 text=True).stdout
            if out != text:
                bad.append(f"clang-format changes {md.relative_to(tree)}")
    else:
        print("clang-format not found: only scripts/format was checked")
    for b in bad:
        print(b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
