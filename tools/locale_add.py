#!/usr/bin/env python3
"""Adds or updates translations in every locale file at once.

Usage: tools/locale_add.py FILE.json [FILE.json ...]

Each input file is one JSON object mapping a Korean source text (exactly as
the code passes it to i18n::T / Tf / Errf / ui::Printf / ui::Plain) to an
object with one translation per language code:

  {"✔ 연결되었습니다": {"en": "✔ Connected", "ja": "...", "zh-cn": "...",
                         "zh-tw": "...", "de": "...", "es": "...",
                         "fr": "...", "pt-br": "..."}}

Every language must be given. The locale files are rewritten in their one
format: keys sorted by code point, one entry a line, one-space indent, a final
newline, non-ASCII written as is. Safe to run from several shells at once.
"""
import fcntl
import json
import os
import sys

CODES = ["en", "ja", "zh-cn", "zh-tw", "de", "es", "fr", "pt-br"]
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOCALES = os.path.join(ROOT, "locales")


def write_locale(path, entries):
    text = json.dumps(entries, ensure_ascii=False, indent=1, sort_keys=True) + "\n"
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    additions = {}
    for name in argv[1:]:
        with open(name, encoding="utf-8") as f:
            data = json.load(f)
        for key, tr in data.items():
            missing = [c for c in CODES if not isinstance(tr.get(c), str) or tr.get(c) == ""]
            if missing:
                print(f"{name}: {key!r} lacks {', '.join(missing)}", file=sys.stderr)
                return 1
            additions[key] = tr
    os.makedirs(LOCALES, exist_ok=True)
    with open(os.path.join(LOCALES, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        for code in CODES:
            path = os.path.join(LOCALES, code + ".json")
            entries = {}
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    entries = json.load(f)
            for key, tr in additions.items():
                entries[key] = tr[code]
            write_locale(path, entries)
    print(f"locale_add: {len(additions)} texts in {len(CODES)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
