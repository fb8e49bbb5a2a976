#!/usr/bin/env python3
"""Checks the release files of the Linux build: the portable program file
and the release AppImage.

Usage: tests/release/check_release.py BUILD_DIR

BUILD_DIR holds KestrelPass-linux-x64 and KestrelPass-linux-x64.AppImage as
`make release` makes them. The program file (and the AppImage's runtime)
must need no shared library but the C library's own and stay position
independent; the AppImage must take itself apart with --appimage-extract,
whole or one path of it, and hold the program, its AppRun, desktop entry and
icon; the program, the AppImage started normally and the AppImage that
writes itself out all print the version. Run as root, the program and the
AppImage are also started in a root folder holding nothing but the C
library's files.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = ""
PROGRAM = "KestrelPass-linux-x64"
APPIMAGE = "KestrelPass-linux-x64.AppImage"

# The oldest C library the program and the runtime start on: Debian 12's C
# library is 2.36, but nothing they use is newer than 2.34.
OLDEST_C_LIBRARY = "2.34"

# The C library's own files: what every program of the system needs anyway.
C_LIBRARY = re.compile(r"^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|libdl\.so\.2|ld-linux-x86-64\.so\.2)$")

DT_NEEDED, DT_STRTAB, DT_FLAGS_1 = 1, 5, 0x6FFFFFFB
DF_1_PIE = 0x08000000
ET_DYN = 3


def elf_dynamic(path):
    """The ELF type, the NEEDED names and DT_FLAGS_1 of a 64-bit
    little-endian ELF file, read from its program headers."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError(f"{path}: not a 64-bit little-endian ELF file")
    e_type, = struct.unpack_from("<H", data, 16)
    e_phoff, = struct.unpack_from("<Q", data, 32)
    e_phentsize, e_phnum = struct.unpack_from("<HH", data, 54)
    loads, dynamic = [], None
    for i in range(e_phnum):
        p_type, _, p_offset, p_vaddr, _, p_filesz, _, _ = struct.unpack_from("<IIQQQQQQ", data, e_phoff + i * e_phentsize)
        if p_type == 1:  # PT_LOAD
            loads.append((p_vaddr, p_offset, p_filesz))
        elif p_type == 2:  # PT_DYNAMIC
            dynamic = (p_offset, p_filesz)

    def file_offset(vaddr):
        for start, offset, size in loads:
            if start <= vaddr < start + size:
                return offset + vaddr - start
        raise ValueError(f"{path}: address {vaddr:#x} outside the file")

    needed_offsets, strtab, flags_1 = [], None, 0
    if dynamic:
        offset, size = dynamic
        for at in range(offset, offset + size, 16):
            tag, value = struct.unpack_from("<qQ", data, at)
            if tag == 0:
                break
            if tag == DT_NEEDED:
                needed_offsets.append(value)
            elif tag == DT_STRTAB:
                strtab = file_offset(value)
            elif tag == DT_FLAGS_1:
                flags_1 = value
    needed = []
    for n in needed_offsets:
        start = strtab + n
        needed.append(data[start:data.index(b"\0", start)].decode())
    return e_type, needed, flags_1


def glibc_versions(path):
    """The GLIBC_ symbol versions the file asks for, oldest first."""
    out = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=True).stdout
    found = set(re.findall(r"\bGLIBC_(\d+(?:\.\d+)+)\b", out))
    return sorted(found, key=lambda v: tuple(int(x) for x in v.split(".")))


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)


def project_version():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(KestrelPass VERSION ([0-9.]+)", f.read()).group(1)


class ReleaseFiles(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kp-release-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def assert_portable(self, path):
        e_type, needed, flags_1 = elf_dynamic(path)
        others = [n for n in needed if not C_LIBRARY.match(n)]
        self.assertEqual(others, [], f"{path} needs shared libraries beyond the C library: {needed}")
        self.assertEqual(e_type, ET_DYN, f"{path} is not position independent")
        self.assertTrue(flags_1 & DF_1_PIE, f"{path} is not marked as a position-independent program")

    def assert_old_c_library_will_do(self, path):
        versions = glibc_versions(path)
        newest = versions[-1]
        print(f"{os.path.basename(path)}: C library symbol versions {versions[0]} to {newest}", file=sys.stderr)
        key = lambda v: tuple(int(x) for x in v.split("."))
        self.assertLessEqual(key(newest), key(OLDEST_C_LIBRARY),
                             f"{path} needs the C library {newest}, newer than {OLDEST_C_LIBRARY}")

    def assert_prints_version(self, result, what):
        self.assertEqual(result.returncode, 0, f"{what}: {result.stdout}{result.stderr}")
        self.assertIn(project_version(), result.stdout, f"{what} did not print the version")

    def test_program_needs_only_the_c_library(self):
        program = os.path.join(BUILD, PROGRAM)
        self.assert_portable(program)
        self.assert_old_c_library_will_do(program)
        self.assert_prints_version(run([program, "version"]), PROGRAM)
        # A settings file that is not JSON is refused through an exception
        # the program catches: the static runtime's unwinder finds the
        # program's unwind tables.
        bad = os.path.join(self.work, "bad.json")
        with open(bad, "w") as f:
            f.write('{"name": [1, 2')
        result = run([program, "-dry", "-console", "-config", bad], input="", env=dict(os.environ, HOME=self.work))
        self.assertEqual(result.returncode, 1, f"{result.stdout}{result.stderr}")
        self.assertIn(bad, result.stdout + result.stderr, "the refusal does not name the settings file")

    def test_appimage_takes_itself_apart(self):
        appimage = os.path.join(BUILD, APPIMAGE)
        # The runtime at its start needs no more than the program does.
        self.assert_portable(appimage)
        self.assert_old_c_library_will_do(appimage)
        whole = os.path.join(self.work, "whole")
        os.mkdir(whole)
        result = run([appimage, "--appimage-extract"], cwd=whole)
        self.assertEqual(result.returncode, 0, result.stderr)
        root = os.path.join(whole, "squashfs-root")
        for name in ("AppRun", "kestrelpass.desktop", "kestrelpass.png", ".DirIcon", "usr/bin/KestrelPass"):
            self.assertTrue(os.path.exists(os.path.join(root, name)), f"{name} is missing from the AppImage")
        inside = os.path.join(root, "usr/bin/KestrelPass")
        self.assertTrue(os.access(inside, os.X_OK), "the program inside is not executable")
        with open(inside, "rb") as a, open(os.path.join(BUILD, PROGRAM), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the program inside is not the release program file")
        self.assert_prints_version(run([inside, "version"]), "the program taken out of the AppImage")
        with open(os.path.join(root, "kestrelpass.desktop")) as f:
            entry = f.read()
        for line in ("[Desktop Entry]", "Type=Application", "Name=KestrelPass", "Icon=kestrelpass"):
            self.assertIn(line + "\n", entry)

        # The update takes out only the program.
        one = os.path.join(self.work, "one")
        os.mkdir(one)
        result = run([appimage, "--appimage-extract", "usr/bin/KestrelPass"], cwd=one)
        self.assertEqual(result.returncode, 0, result.stderr)
        files = sorted(os.path.relpath(os.path.join(d, n), one) for d, _, ns in os.walk(one) for n in ns)
        self.assertEqual(files, ["squashfs-root/usr/bin/KestrelPass"])

    def test_appimage_runs_the_program(self):
        appimage = os.path.join(BUILD, APPIMAGE)
        # A normal start (mounted where this computer lets it, else written
        # out), and the start that writes the image out on purpose.
        for env in ({}, {"APPIMAGE_EXTRACT_AND_RUN": "1"}):
            with self.subTest(env=env):
                tmp = os.path.join(self.work, "tmp")
                os.makedirs(tmp, exist_ok=True)
                result = run([appimage, "version"], env=dict(os.environ, TMPDIR=tmp, **env))
                self.assert_prints_version(result, f"the AppImage with {env}")
                self.assertEqual(os.listdir(tmp), [], "the AppImage left its folder behind")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "starting a bare root folder needs root")
    def test_runs_with_nothing_but_the_c_library(self):
        root = os.path.join(self.work, "root")
        for d in ("lib64", "lib/x86_64-linux-gnu", "tmp", "proc"):
            os.makedirs(os.path.join(root, d))
        # The C library's files, wherever this system keeps them.
        for name in ("libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2"):
            shutil.copy(os.path.realpath(f"/lib/x86_64-linux-gnu/{name}"), os.path.join(root, "lib/x86_64-linux-gnu", name))
        shutil.copy(os.path.realpath("/lib64/ld-linux-x86-64.so.2"), os.path.join(root, "lib64/ld-linux-x86-64.so.2"))
        shutil.copy(os.path.join(BUILD, PROGRAM), root)
        shutil.copy(os.path.join(BUILD, APPIMAGE), root)
        for name in (PROGRAM, APPIMAGE):
            with self.subTest(name=name):
                # A mount namespace of its own holds the /proc the runtime
                # reads its own path from; the root folder has no /dev/fuse,
                # so the AppImage writes itself out.
                script = f"mount -t proc proc {root}/proc && exec chroot {root} /{name} version"
                result = run(["unshare", "--mount", "--fork", "sh", "-c", script], env=dict(os.environ, TMPDIR="/tmp"))
                self.assert_prints_version(result, f"{name} in a root with only the C library")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
