#!/usr/bin/env python3
"""Checks the locale files against each other and against the code.

Usage:
  tools/check_locales.py [ROOT]     check the tree at ROOT (default: this tree)
  tools/check_locales.py --self-test

Checks:
 1. locales/<code>.json exists for every language, is UTF-8, is one JSON
    object of non-empty texts without repeated keys, and is written exactly as
    tools/locale_add.py writes it (keys sorted by code point, one-space indent,
    non-ASCII as is, final newline).
 2. Every file has the same keys.
 3. Every value keeps its key's format verbs (the same verbs for the same
    arguments; %[n]v counts as its verb, %% is no verb), its numbered
    placeholders {0} {1} ..., its leading white space and its leading symbol
    (✔ ⚠ ✖ 💡 ⬇ ❓ ▶ ◀ ...).
 4. Every non-ASCII text that the code in src/ passes as a string literal to
    T, Tf, Errf or Key (plain, i18n:: or on a Lang object) or to ui::Printf,
    ui::Plain or ui::Prompt has an entry in every file. Escapes and adjacent
    literals are read as the compiler reads them; both texts of a
    `cond ? "..." : "..."` argument count.
 5. Every Korean text of the page (string literals in its scripts, text and
    translated attributes in its HTML, in web/ and its folders) has an entry in every file.

Fix problems by adding entries with tools/locale_add.py, never by hand.
Exit status 0 when everything holds, 1 otherwise.
"""
import collections
import json
import os
import re
import sys
import tempfile
import unicodedata

CODES = ["en", "ja", "zh-cn", "zh-tw", "de", "es", "fr", "pt-br"]
SOURCE_EXTENSIONS = (".h", ".cpp")
TRANSLATE_CALLS = {"T", "Tf", "Errf", "Key"}  # i18n::, Lang objects or plain
OUTPUT_CALLS = {"Printf", "Plain", "Prompt"}  # term::, or plain inside src/term/
GO_VERBS = set("vTtbcdoOqxXUeEfFgGspw")


class Problem:
    def __init__(self, where, message):
        self.where = where
        self.message = message

    def __str__(self):
        return "%s: %s" % (self.where, self.message)


def show(text, limit=60):
    """A text as a short one-line quote for messages."""
    quoted = json.dumps(text, ensure_ascii=False)
    return quoted if len(quoted) <= limit else quoted[:limit - 4] + '..."'


def canonical(entries):
    return json.dumps(entries, ensure_ascii=False, indent=1, sort_keys=True) + "\n"


# ---------------------------------------------------------------- locale files


def load_locale(path, name, problems):
    """Returns the entries of one locale file, or None when it cannot be read."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError:
        problems.append(Problem(name, "missing"))
        return None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.append(Problem(name, "invalid UTF-8 at byte %d" % e.start))
        return None

    repeated = []

    def pairs(items):
        seen = {}
        for key, value in items:
            if key in seen:
                repeated.append(key)
            seen[key] = value
        return seen

    try:
        entries = json.loads(text, object_pairs_hook=pairs)
    except ValueError as e:
        problems.append(Problem(name, "not JSON: %s" % e))
        return None
    if not isinstance(entries, dict):
        problems.append(Problem(name, "not one JSON object"))
        return None
    for key in repeated:
        problems.append(Problem(name, "key %s appears more than once" % show(key)))
    good = {}
    for key, value in entries.items():
        if isinstance(value, dict):
            problems.append(Problem(name, "nested object under %s: the files are flat" % show(key)))
        elif not isinstance(value, str):
            problems.append(Problem(name, "value of %s is not a text" % show(key)))
        elif value == "":
            problems.append(Problem(name, "empty translation for %s" % show(key)))
        else:
            good[key] = value
    if good == entries and not repeated:
        try:
            want = canonical(entries)
        except UnicodeEncodeError:
            want = None
            problems.append(Problem(name, "contains unpaired surrogates"))
        if want is not None and text != want:
            have_lines, want_lines = text.split("\n"), want.split("\n")
            line = next((i for i, (a, b) in enumerate(zip(have_lines, want_lines)) if a != b),
                        min(len(have_lines), len(want_lines)))
            problems.append(Problem("%s:%d" % (name, line + 1),
                                    "not in the canonical format (sorted keys, one-space indent, "
                                    "final newline); rewrite it with tools/locale_add.py"))
    return good


def check_locales(root, problems):
    locales = {}
    for code in CODES:
        name = "locales/%s.json" % code
        entries = load_locale(os.path.join(root, "locales", code + ".json"), name, problems)
        if entries is not None:
            locales[code] = entries
    keys = set()
    for entries in locales.values():
        keys.update(entries)
    for code, entries in locales.items():
        for key in sorted(keys - set(entries)):
            others = [c for c in CODES if c in locales and key in locales[c]]
            problems.append(Problem("locales/%s.json" % code,
                                    "lacks %s (present in %s)" % (show(key), ", ".join(others))))
        for key, value in sorted(entries.items()):
            for message in compare_value(key, value):
                problems.append(Problem("locales/%s.json" % code, "%s: %s" % (show(key), message)))
    return locales


# ------------------------------------------------------- verbs and placeholders


def verbs(text):
    """The Go-style verbs of a format as (argument position, verb) pairs, in
    the order they use arguments; "*" widths and precisions use one too.
    A "%" that is not followed by a verb is literal text."""
    uses = []
    i, n, arg = 0, len(text), 0

    def index(i, arg):
        if i < n and text[i] == "[":
            m = re.match(r"\[(\d+)\]", text[i:])
            if m:
                return int(m.group(1)) - 1, i + len(m.group(0)), True
        return arg, i, False

    while True:
        i = text.find("%", i)
        if i < 0:
            return uses
        start = i
        i += 1
        while i < n and text[i] in "+-# 0":
            i += 1
        arg, i, _ = index(i, arg)
        star = []
        if i < n and text[i] == "*":
            star.append(arg)
            arg += 1
            i += 1
        else:
            while i < n and text[i].isdigit():
                i += 1
        if i < n and text[i] == ".":
            i += 1
            arg, i, _ = index(i, arg)
            if i < n and text[i] == "*":
                star.append(arg)
                arg += 1
                i += 1
            else:
                while i < n and text[i].isdigit():
                    i += 1
        arg, i, _ = index(i, arg)
        if i >= n:
            if i - start == 1:
                return uses  # a lone "%" at the end is text
            verb = None
        else:
            verb = text[i]
            i += 1
        if verb == "%":
            continue
        if verb not in GO_VERBS:
            i = start + 1  # "100% 완료": the "%" is text
            continue
        uses.extend((a, "*") for a in star)
        uses.append((arg, verb))
        arg += 1


def describe_verbs(uses):
    by_arg = collections.defaultdict(list)
    for arg, verb in uses:
        by_arg[arg].append(verb)
    return ", ".join("%d:%s" % (a + 1, "".join(sorted(v))) for a, v in sorted(by_arg.items())) or "none"


def leading(text):
    """The leading white space of a text and its leading symbol, if any."""
    rest = text.lstrip(" \t\r\n")
    space = text[:len(text) - len(rest)]
    symbol = ""
    if rest:
        c = rest[0]
        if unicodedata.category(c).startswith("S") or c in "•·※":
            symbol = c
    return space, symbol


def compare_value(key, value):
    messages = []
    key_uses, value_uses = verbs(key), verbs(value)
    if collections.Counter(v for _, v in key_uses) != collections.Counter(v for _, v in value_uses) or \
            sorted(key_uses) != sorted(value_uses):
        messages.append("format verbs differ (argument:verbs) key %s, value %s" %
                        (describe_verbs(key_uses), describe_verbs(value_uses)))
    key_holders = collections.Counter(re.findall(r"\{\d+\}", key))
    value_holders = collections.Counter(re.findall(r"\{\d+\}", value))
    if key_holders != value_holders:
        messages.append("placeholders differ: key %s, value %s" %
                        (" ".join(sorted(key_holders.elements())) or "none",
                         " ".join(sorted(value_holders.elements())) or "none"))
    key_space, key_symbol = leading(key)
    value_space, value_symbol = leading(value)
    if key_space != value_space:
        messages.append("leading white space differs: key %s, value %s" % (show(key_space), show(value_space)))
    if key_symbol != value_symbol:
        messages.append("leading symbol differs: key %s, value %s" %
                        (show(key_symbol) if key_symbol else "none", show(value_symbol) if value_symbol else "none"))
    return messages


# ------------------------------------------------------------------ C++ texts

SIMPLE_ESCAPES = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11, "\\": 92, '"': 34, "'": 39, "?": 63,
                  "e": 27}
STRING_PREFIXES = ("u8R", "uR", "UR", "LR", "R", "u8", "u", "U", "L")


def decode_escapes(body):
    """The bytes of an ordinary string literal's body, as the compiler makes
    them for a UTF-8 execution character set."""
    out = bytearray()
    i, n = 0, len(body)
    while i < n:
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogatepass")
            i += 1
            continue
        i += 1
        if i >= n:
            break
        e = body[i]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 1
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += len(m.group(0))
        elif e == "x":
            m = re.match(r"[0-9A-Fa-f]+", body[i + 1:])
            if m:
                out.append(int(m.group(0), 16) & 0xFF)
                i += 1 + len(m.group(0))
            else:
                i += 1
        elif e in "uU":
            size = 4 if e == "u" else 8
            digits = body[i + 1:i + 1 + size]
            if re.fullmatch(r"[0-9A-Fa-f]{%d}" % size, digits):
                out += chr(int(digits, 16)).encode("utf-8", "surrogatepass")
                i += 1 + size
            else:
                i += 1
        elif e == "\n":
            i += 1  # line continuation
        else:
            out += e.encode("utf-8")
            i += 1
    return bytes(out)


def tokens(text):
    """C++ tokens as (kind, value, line): kind "id", "str" (value: bytes),
    "num", "chr" or "op". Comments are dropped."""
    i, n, line = 0, len(text), 1
    ident = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
    number = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t\r\f\v":
            i += 1
        elif c == "\\" and text.startswith("\\\n", i):
            line += 1
            i += 2
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c.isalpha() or c == "_":
            m = ident.match(text, i)
            word = m.group(0)
            if word in STRING_PREFIXES and m.end() < n and text[m.end()] == '"':
                start_line = line
                if word.endswith("R"):
                    m2 = re.match(r'"([^()\\\s]{0,16})\(', text[m.end():])
                    if not m2:
                        yield ("op", '"', line)
                        i = m.end() + 1
                        continue
                    body_start = m.end() + len(m2.group(0))
                    end = text.find(")" + m2.group(1) + '"', body_start)
                    end = n if end < 0 else end
                    body = text[body_start:end]
                    line += text.count("\n", m.end(), end)
                    i = min(n, end + len(m2.group(1)) + 2)
                    yield ("str", body.encode("utf-8", "surrogatepass"), start_line)
                else:
                    i = m.end()  # the quote is read as a plain literal next
                continue
            yield ("id", word, line)
            i = m.end()
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            m = number.match(text, i)
            yield ("num", m.group(0), line)
            i = m.end()
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            body = text[i + 1:min(j, n)]
            if c == '"':
                yield ("str", decode_escapes(body), line)
            else:
                yield ("chr", body, line)
            line += body.count("\n")
            i = j + 1
        else:
            two = text[i:i + 2]
            if two in ("::", "->"):
                yield ("op", two, line)
                i += 2
            else:
                yield ("op", c, line)
                i += 1


def call_texts(path, text):
    """(line, bytes) of every string literal passed as the first argument of
    a translation or output call in one source text."""
    toks = list(tokens(text))
    in_ui = "/src/term/" in "/" + path.replace(os.sep, "/")
    found = []
    for i, (kind, value, _) in enumerate(toks):
        if kind != "id" or i + 1 >= len(toks) or toks[i + 1][1] != "(":
            continue
        prev = toks[i - 1][1] if i > 0 and toks[i - 1][0] == "op" else None
        qualifier = toks[i - 2][1] if prev == "::" and i > 1 else None
        if value in TRANSLATE_CALLS:
            if prev == "::" and qualifier != "i18n":
                continue
        elif value in OUTPUT_CALLS:
            if not (qualifier == "ui" or (in_ui and prev not in ("::", ".", "->"))):
                continue
        else:
            continue
        # The first argument: runs of adjacent literals at its top level that
        # are the whole argument or a branch of a conditional.
        j, depth = i + 2, 0
        while j < len(toks):
            kind_j, value_j, line_j = toks[j]
            if kind_j == "op" and value_j in "([{":
                depth += 1
            elif kind_j == "op" and value_j in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif kind_j == "op" and value_j == "," and depth == 0:
                break
            if kind_j == "str" and depth == 0 and toks[j - 1][1] in ("(", "?", ":") and toks[j - 1][0] == "op":
                k, joined = j, b""
                while k < len(toks) and toks[k][0] == "str":
                    joined += toks[k][1]
                    k += 1
                if k < len(toks) and toks[k][0] == "op" and toks[k][1] in (",", ")", "?", ":"):
                    found.append((line_j, joined))
                j = k
                continue
            j += 1
    return found


def check_sources(root, locales, problems):
    src = os.path.join(root, "src")
    for folder, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_EXTENSIONS):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            try:
                with open(path, encoding="utf-8", errors="surrogateescape") as f:
                    text = f.read()
            except OSError as e:
                problems.append(Problem(rel, "cannot read: %s" % e))
                continue
            for line, raw in call_texts(rel, text):
                try:
                    key = raw.decode("utf-8")
                except UnicodeDecodeError:
                    problems.append(Problem("%s:%d" % (rel, line), "text is not valid UTF-8"))
                    continue
                if key.isascii():
                    continue
                missing = [c for c in CODES if c in locales and key not in locales[c]]
                if missing:
                    where = "every locale file" if len(missing) == len(CODES) else ", ".join(
                        "%s.json" % c for c in missing)
                    problems.append(Problem("%s:%d" % (rel, line), "%s is missing from %s" % (show(key), where)))


HANGUL = re.compile("[\uac00-\ud7a3]")
JS_STRING = re.compile(r"//[^\n]*|'((?:[^'\\\n]|\\.)*)'|\"((?:[^\"\\\n]|\\.)*)\"")
HTML_TEXT = re.compile(r">([^<>]+)<")
HTML_ATTR = re.compile(r'\s(?:aria-label|title|placeholder|alt)="([^"]*)"')


def page_texts(name, text):
    """Yields (line, text) for every Korean text of a page file: string
    literals of a script (comments skipped), text between tags and the
    translated attributes of the page."""
    def line_of(pos):
        return text.count("\n", 0, pos) + 1
    if name.endswith(".js"):
        for m in JS_STRING.finditer(text):
            raw = m.group(1) if m.group(1) is not None else m.group(2)
            if raw is not None and HANGUL.search(raw):
                yield line_of(m.start()), re.sub(r"\\(.)", r"\1", raw)
    elif name.endswith(".html"):
        for pattern in (HTML_TEXT, HTML_ATTR):
            for m in pattern.finditer(text):
                value = m.group(1).strip()
                if value and HANGUL.search(value):
                    yield line_of(m.start(1)), value


def check_page(root, locales, problems):
    web = os.path.join(root, "web")
    if not os.path.isdir(web):
        return
    # The page's script is split into modules in folders under web/.
    names = []
    for folder, dirs, files in os.walk(web):
        dirs.sort()
        for name in files:
            if name.endswith((".js", ".html")):
                names.append(os.path.relpath(os.path.join(folder, name), web).replace(os.sep, "/"))
    for name in sorted(names):
        rel = "web/" + name
        with open(os.path.join(web, name), encoding="utf-8") as f:
            text = f.read()
        for line, key in page_texts(name, text):
            missing = [c for c in CODES if c in locales and key not in locales[c]]
            if missing:
                problems.append(Problem("%s:%d" % (rel, line), "%s is missing from %s" % (show(key), ", ".join(
                    "%s.json" % c for c in missing))))


def check(root):
    problems = []
    locales = check_locales(root, problems)
    check_sources(root, locales, problems)
    check_page(root, locales, problems)
    return problems


# ------------------------------------------------------------------- self-test

SELF_TEST_SOURCE = r'''// T("주석") is a comment, /* Tf("주석") */ too.
#include "i18n/i18n.h"
int n = 1'000'000; char q = '"'; char r = '\'';
void F(const i18n::Lang& lang, bool ok) {
  i18n::T("있음");
  ui::Printf("없음 %s\n", x);
  Tf("붙은 " "텍스트 %d",
     2);
  i18n::T("\uD55C\xea\xb8\x80");
  lang.T(R"x(원시 "따옴표")x");
  other::T("무시");
  ui::Plain(ok ? "참" : "거짓");
  i18n::Errf("오류: %w", err);
  ui::Printf("%s", i18n::T("안쪽"));
  base::Errorf("번역 안 함");
  Key("ascii only");
  Helper(T(std::string("조각") + x));
  lang->Tf("화살표");
}
'''


def self_test():
    good = {
        "있음": ["Present", "ある", "有", "有", "Vorhanden", "Presente", "Présent", "Presente"],
        "붙은 텍스트 %d": ["Joined %d", "結合 %d", "连接 %d", "連接 %d", "Verbunden %d", "Unido %d", "Joint %d",
                       "Unido %d"],
        "한글": ["Hangul"] * 8,
        "원시 \"따옴표\"": ["Raw"] * 8,
        "참": ["True"] * 8,
        "거짓": ["False"] * 8,
        "오류: %w": ["Error: %w"] * 8,
        "안쪽": ["Inside"] * 8,
        "화살표": ["Arrow"] * 8,
        "✔ %s와 %d": ["✔ %s and %d"] * 4 + ["✔ %[2]d und %[1]s", "✔ %s y %d", "⚠ %s et %d", "✔ %s e %d"],
        "  들여쓰기": ["  Indent"] * 7 + [" Indent"],
        "{0}개 중 {1}": ["{1} of {0}"] * 7 + ["{1} de {0} {0}"],
        "%d%% 완료": ["%d%% done"] * 5 + ["%s%% hecho", "%d%% fait", "%d%% feito"],
    }
    expected = [
        ("locales/es.json", '"%d%% 완료": format verbs differ'),
        ("locales/fr.json", '"✔ %s와 %d": leading symbol differs'),
        ("locales/pt-br.json", '"  들여쓰기": leading white space differs'),
        ("locales/pt-br.json", '"{0}개 중 {1}": placeholders differ'),
        ("locales/de.json", 'lacks "추가" (present in en'),
        ("locales/ja.json:2", "not in the canonical format"),
        ("locales/ja.json", 'lacks "참"'),
        ("src/app/x.cpp:6", '"없음 %s\\n" is missing from every locale file'),
        ("src/app/x.cpp:12", '"참" is missing from ja.json'),
    ]
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "locales"))
        os.makedirs(os.path.join(root, "src", "app"))
        for index, code in enumerate(CODES):
            entries = {key: values[index] for key, values in good.items()}
            if code == "en":
                entries["추가"] = "Extra"
            else:
                entries["추가"] = "Mehr" if code != "de" else None
            entries = {k: v for k, v in entries.items() if v is not None}
            if code == "ja":
                del entries["참"]
            text = canonical(entries)
            if code == "ja":
                text = json.dumps(entries, ensure_ascii=False, indent=2, sort_keys=True) + "\n"
            with open(os.path.join(root, "locales", code + ".json"), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(root, "src", "app", "x.cpp"), "w", encoding="utf-8") as f:
            f.write(SELF_TEST_SOURCE)
        problems = [str(p) for p in check(root)]

    failures = []
    for where, fragment in expected:
        if not any(p.startswith(where + ":") and fragment in p for p in problems):
            failures.append("expected a problem at %s containing %s" % (where, fragment))
    unexpected = [p for p in problems if not any(p.startswith(w + ":") and f in p for w, f in expected)]
    failures += ["unexpected problem: %s" % p for p in unexpected]

    # The verb reader on its own.
    cases = [
        ("%s와 %d", [(0, "s"), (1, "d")]),
        ("%[2]d und %[1]s", [(1, "d"), (0, "s")]),
        ("%-12s|%5.1f|%x", [(0, "s"), (1, "f"), (2, "x")]),
        ("%*d", [(0, "*"), (1, "d")]),
        ("100%% %v", [(0, "v")]),
        ("50% 완료 %s", [(0, "s")]),
        ("끝 %", []),
    ]
    for text, want in cases:
        got = verbs(text)
        if got != want:
            failures.append("verbs(%r) = %r, want %r" % (text, got, want))

    for failure in failures:
        print("self-test: " + failure)
    if failures:
        print("self-test: problems seen:\n  " + "\n  ".join(problems))
        return 1
    print("check_locales self-test: ok")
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
        print("check_locales: %d problem(s); add entries with tools/locale_add.py" % len(problems))
        return 1
    print("check_locales: %d texts in %d files, all consistent" %
          (len(json.load(open(os.path.join(root, "locales", "en.json"), encoding="utf-8"))), len(CODES)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
