#!/usr/bin/env python3
"""Checks what the Windows program is made of, as `objdump -p` shows it.

Usage: tools/check_pe.py OBJDUMP PROGRAM.exe

- a 64-bit x86 program (PE32+) for the Windows GUI subsystem;
- it imports only libraries that every Windows system has in its system
  folder: a static build carries its C++ runtime, threads and OpenSSL inside;
- its resources: ten icon images, the icon group with id 1, a version block
  and a manifest, each in Korean (language 0x412).

Prints every problem found and exits 1 when there is one.
"""
import re
import subprocess
import sys

SYSTEM_LIBRARIES = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dbghelp.dll", "dwmapi.dll",
    "dxva2.dll", "gdi32.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "normaliz.dll",
    "ntdll.dll", "ole32.dll", "oleaut32.dll", "powrprof.dll", "secur32.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
KOREAN = 0x412


def resources(text):
    """The resource tree as {type: {name: [languages]}} from objdump's listing."""
    tree = {}
    start = text.find("Resource Directory")
    if start < 0:
        return tree
    kind = name = None
    for line in text[start:].splitlines():
        m = re.match(r"^[0-9a-f]+( +)Entry: ID: 0x([0-9a-f]+)", line)
        if not m:
            continue
        depth = len(m.group(1))
        ident = int(m.group(2), 16)
        if depth <= 3:
            kind = ident
            tree.setdefault(kind, {})
        elif depth <= 5:
            name = ident
            tree[kind].setdefault(name, [])
        else:
            tree[kind][name].append(ident)
    return tree


def check(text):
    problems = []
    if "file format pei-x86-64" not in text or not re.search(r"Magic\s+020b", text):
        problems.append("not a 64-bit x86 program (PE32+)")
    m = re.search(r"^Subsystem\s+([0-9a-f]+)", text, re.M)
    if not m or int(m.group(1), 16) != 2:
        problems.append("subsystem is not Windows GUI (2): " + (m.group(1) if m else "none"))
    imports = [d.lower() for d in re.findall(r"DLL Name: (\S+)", text)]
    if not imports:
        problems.append("no imports found")
    for dll in imports:
        if dll not in SYSTEM_LIBRARIES and not dll.startswith("api-ms-win-"):
            problems.append("imports a library that is not the system's: " + dll)
    tree = resources(text)
    icons = tree.get(RT_ICON, {})
    if len(icons) != 10:
        problems.append("%d icon images, want 10" % len(icons))
    for kind, label in ((RT_GROUP_ICON, "icon group"), (RT_VERSION, "version block"), (RT_MANIFEST, "manifest")):
        names = tree.get(kind, {})
        if list(names) != [1]:
            problems.append("%s: ids %s, want only 1" % (label, sorted(names)))
        elif names[1] != [KOREAN]:
            problems.append("%s: languages %s, want 0x412" % (label, [hex(x) for x in names[1]]))
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    text = subprocess.run([argv[1], "-p", argv[2]], check=True, capture_output=True, text=True).stdout
    problems = check(text)
    for p in problems:
        print(argv[2] + ": " + p)
    if not problems:
        print(argv[2] + ": GUI program, system imports only, icon, version and manifest present")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
