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
writes itself out all print the version. A console node started from the
AppImage, mounted and written out, reads its commands from a pipe, and
keeps its code, its id and a pairing from one start to the next, written
out or mounted; a test AppImage made of the same runtime and a small probe
program shows that the program gets the standard descriptors the runtime
got, closed ones closed, and no other. Run as root, the program and the
AppImage are also started in a root folder holding nothing but the C
library's files, and the test AppImage is started in such a root with
/etc/mtab, an empty one and none, as root and as a normal user, where no
start may leave its mount behind.
"""
import json
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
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


def read_text(path):
    with open(path) as f:
        return f.read()


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)


def run_group(argv, **kw):
    """run() in a process group of its own, all of which is killed when it
    overruns: a runtime that hangs takes its program with it."""
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    with subprocess.Popen(argv, text=True, start_new_session=True, **kw) as p:
        try:
            out, err = p.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            raise
        return subprocess.CompletedProcess(argv, p.returncode, out, err)


# Generous: a hang guard for a loaded machine, not a speed goal.
LIMIT = 120

# The folders the AppImage runs the program from, in the temporary folder.
MOUNTED, EXTRACTED = ".mount_KestrelPass-", "appimage_extracted_KestrelPass-"


def can_mount():
    """Whether the AppImage's runtime can mount its image here: as root with
    /dev/fuse, or as a user through fusermount3."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return False
    return os.geteuid() == 0 or (shutil.which("fusermount3") is not None and os.path.exists("/etc/mtab"))


def mounts_under(folder):
    """The mount points of this mount namespace inside `folder`."""
    prefix = folder.rstrip("/") + "/"
    with open("/proc/self/mountinfo") as f:
        points = [line.split()[4] for line in f]
    return [p for p in points if p.startswith(prefix)]


def left_behind(tmp):
    """The AppImage's own folders in the temporary folder `tmp`."""
    return sorted(n for n in os.listdir(tmp) if n.startswith((MOUNTED, EXTRACTED)))


def wait_for_child(pid):
    """The first child of the process `pid`, once it has one."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        if children:
            return int(children[0])
        time.sleep(0.05)
    raise AssertionError(f"process {pid} started no program")


def wait_for_state(pid, state):
    """Waits until the process `pid` is in `state` ("T": stopped)."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rpartition(")")[2].split()[0] == state:
                return
        time.sleep(0.05)
    raise AssertionError(f"process {pid} never reached state {state}")


_mount_namespace_problem = None


def mount_namespace_problem():
    """Why a test cannot have a mount namespace of its own here ("" when it
    can). unshare makes the new namespace's mounts private, so that nothing
    mounted in it reaches this system's; that takes `/` being a mount point,
    which it is not in a plain chroot."""
    global _mount_namespace_problem
    if _mount_namespace_problem is None:
        tried = subprocess.run(["unshare", "--mount", "--fork", "true"], capture_output=True, text=True)
        _mount_namespace_problem = ""
        if tried.returncode != 0:
            with open("/proc/self/mountinfo") as f:
                root_mounted = any(line.split()[4] == "/" for line in f if len(line.split()) > 4)
            _mount_namespace_problem = (f"cannot make a private mount namespace here: {tried.stderr.strip()}" +
                                        ("" if root_mounted else " (/ is not a mount point, as in a plain chroot)"))
    return _mount_namespace_problem


def no_network():
    """A prefix that runs a node in a network namespace of its own, away
    from the project's ports on this machine, where the test may make one."""
    if os.geteuid() == 0 and shutil.which("unshare"):
        return ["unshare", "--net"]
    return []


def make_c_root(root):
    """A root folder holding nothing but the C library's files, wherever
    this system keeps them, and empty /tmp and /proc."""
    for d in ("lib64", "lib/x86_64-linux-gnu", "tmp", "proc"):
        os.makedirs(os.path.join(root, d))
    os.chmod(os.path.join(root, "tmp"), 0o1777)
    for name in ("libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2"):
        shutil.copy(os.path.realpath(f"/lib/x86_64-linux-gnu/{name}"), os.path.join(root, "lib/x86_64-linux-gnu", name))
    shutil.copy(os.path.realpath("/lib64/ld-linux-x86-64.so.2"), os.path.join(root, "lib64/ld-linux-x86-64.so.2"))


def copy_into_root(root, program, dest):
    """Copies a program of this system to `dest` in the root folder,
    set-user-ID bit included, with the shared libraries it needs."""
    found = shutil.which(program)
    os.makedirs(os.path.dirname(root + dest), exist_ok=True)
    shutil.copy2(found, root + dest)  # copies the mode, set-user-ID included
    out = subprocess.run(["ldd", found], capture_output=True, text=True, check=True).stdout
    for lib in re.findall(r"=> (/\S+)", out):
        lib_dest = os.path.join(root, "lib/x86_64-linux-gnu", os.path.basename(lib))
        if not os.path.exists(lib_dest):
            shutil.copy(os.path.realpath(lib), lib_dest)


def read_probe_report(path):
    """The probe's report: its APPDIR, and its descriptors as a map from
    number to target ("closed" for 0, 1 and 2 when they are)."""
    appdir, fds = None, {}
    with open(path) as f:
        for line in f.read().splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "appdir":
                appdir = rest
            elif kind == "fd":
                number, _, target = rest.partition(" ")
                fds[int(number)] = target
    return appdir, fds


_probe_appimage = None


def probe_appimage():
    """A test AppImage made by scripts/make-appimage of the release tree's
    runtime and tests/release/fd_probe.c as its program; made once."""
    global _probe_appimage
    if _probe_appimage is None:
        here = os.path.dirname(os.path.abspath(__file__))
        work = tempfile.mkdtemp(prefix="kp-probe-")
        unittest.addModuleCleanup(shutil.rmtree, work, True)
        probe = os.path.join(work, "probe")
        subprocess.run(["cc", "-static", "-O1", "-Wall", "-o", probe, os.path.join(here, "fd_probe.c")], check=True)
        out = os.path.join(work, "probe.AppImage")
        subprocess.run([os.path.join(here, "..", "..", "scripts", "make-appimage"), os.path.join(BUILD, "appimage_runtime"),
                        probe, os.path.join(BUILD, "kestrelpass.png"), out], check=True)
        _probe_appimage = out
    return _probe_appimage


def project_version():
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(KestrelPass VERSION ([0-9.]+)", f.read()).group(1)


class ConsoleNode:
    """A console node started with its commands on a pipe and its output in
    a file, read as it grows."""

    def __init__(self, test, argv, env, home, name):
        self.test = test
        self.out_path = os.path.join(home, f"{name}.out")
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, env=env,
                                         cwd=home, start_new_session=True)
        test.addCleanup(self.kill)

    def output(self):
        return read_text(self.out_path)

    def wait_for(self, pattern):
        """The first match of the regular expression `pattern` in the
        output, once it is there."""
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            found = re.search(pattern, self.output())
            if found:
                return found
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        self.test.fail(f"no {pattern!r} in the output: {self.output()}")

    def code(self):
        return self.wait_for(r"Connection code\s*: (\d{4})\n").group(1)

    def write(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def quit(self):
        self.write("quit")
        self.test.assertEqual(self.proc.wait(timeout=LIMIT), 0, self.output())
        self.proc.stdin.close()

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()


class ReleaseFiles(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kp-release-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # Runs first: a failed test's mounts go before its folder.
        self.addCleanup(self.unmount_leftovers)

    def unmount_leftovers(self):
        for point in mounts_under(self.work):
            subprocess.run(["umount", "-l", point], capture_output=True)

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
        if mount_namespace_problem():
            self.skipTest(mount_namespace_problem())
        root = os.path.join(self.work, "root")
        make_c_root(root)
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
        with self.subTest(name="the test AppImage with its standard descriptors closed"):
            # Without /dev there is no /dev/null to hold the closed
            # descriptors' places while the runtime works.
            shutil.copy(probe_appimage(), os.path.join(root, "probe.AppImage"))
            os.mkdir(os.path.join(root, "out"))
            script = (f"mount -t proc proc {root}/proc && exec env -i TMPDIR=/tmp KP_PROBE_REPORT=/out/report "
                      f"{shutil.which('chroot')} {root} /probe.AppImage <&- >&- 2>&-")
            result = run_group(["unshare", "--mount", "--fork", "sh", "-c", script])
            self.assertEqual(result.returncode, 0, result.stderr)
            appdir, fds = read_probe_report(os.path.join(root, "out/report"))
            self.assertTrue(appdir.startswith("/tmp/" + EXTRACTED), appdir)
            self.assertEqual(fds, {0: "closed", 1: "closed", 2: "closed"})
            self.assertEqual(left_behind(os.path.join(root, "tmp")), [])

    def test_console_node_reads_its_commands_from_a_pipe(self):
        appimage = os.path.join(BUILD, APPIMAGE)
        # (road, environment, the program stopped and continued first as
        # Ctrl+Z and fg do)
        roads = [(EXTRACTED, {"APPIMAGE_EXTRACT_AND_RUN": "1"}, False)]
        if can_mount():
            roads[:0] = [(MOUNTED, {}, False), (MOUNTED, {}, True)]
        for road, extra, stopped in roads:
            with self.subTest(road=road, stopped=stopped):
                home = tempfile.mkdtemp(prefix="home-", dir=self.work)
                tmp = os.path.join(home, "tmp")
                os.mkdir(tmp)
                env = {k: v for k, v in os.environ.items() if k != "APPIMAGE_EXTRACT_AND_RUN"}
                env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), TMPDIR=tmp, KESTRELPASS_LANG="en",
                           **extra)
                out_path = os.path.join(home, "out.txt")
                with open(out_path, "w") as out:
                    node = subprocess.Popen(no_network() + [appimage, "-dry", "-console"], stdin=subprocess.PIPE,
                                            stdout=out, stderr=subprocess.STDOUT, env=env, cwd=home,
                                            start_new_session=True)
                code = None
                try:
                    # The program runs from the road's folder, mounted on the
                    # mounted road, before it reads a line.
                    deadline = time.monotonic() + LIMIT
                    while node.poll() is None and time.monotonic() < deadline:
                        folders = [os.path.join(tmp, n) for n in left_behind(tmp) if n.startswith(road)]
                        if folders and (road == EXTRACTED or set(folders) & set(mounts_under(tmp))):
                            break
                        time.sleep(0.05)
                    else:
                        self.fail(f"the AppImage did not run the program from a {road} folder: {read_text(out_path)}")
                    if stopped:
                        program = wait_for_child(node.pid)
                        os.kill(program, signal.SIGSTOP)
                        wait_for_state(program, "T")
                        os.kill(program, signal.SIGCONT)
                    # The pipe stays open: only the command may end the node.
                    node.stdin.write(b"quit\n")
                    node.stdin.flush()
                    code = node.wait(timeout=LIMIT)
                except subprocess.TimeoutExpired:
                    pass
                finally:
                    if node.poll() is None:
                        os.killpg(node.pid, signal.SIGKILL)
                        node.wait()
                    node.stdin.close()
                output = read_text(out_path)
                self.assertIsNotNone(code, f"the console node did not read quit from its pipe: {output}")
                self.assertEqual(code, 0, output)
                self.assertIn("Closing KestrelPass.", output)
                self.assertEqual(left_behind(tmp), [], "the AppImage left its folder behind")
                self.assertEqual(mounts_under(tmp), [], "the AppImage left its mount behind")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("nsenter") and
                         shutil.which("ip"), "a network of the test's own needs root, unshare, nsenter and ip")
    def test_both_roads_keep_what_is_stored(self):
        """Two starts of the AppImage that writes itself out keep the
        connection code, the id and a pairing, and a start that mounts it
        finds them too: the settings and the log live in the user's
        configuration folder, never in the image's temporary folder."""
        appimage = os.path.join(BUILD, APPIMAGE)
        home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        tmp = os.path.join(home, "tmp")
        os.mkdir(tmp)
        config = os.path.join(home, "config")
        stored = os.path.join(config, "KestrelPass", "kestrelpass.json")
        # Both nodes share a network of their own: a process holds it, and
        # each node enters it.
        holder = subprocess.Popen(["unshare", "--net", "--fork", "--kill-child", "sh", "-c",
                                   "ip link set lo up && exec sleep 3600"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(holder.wait)
        self.addCleanup(os.killpg, holder.pid, signal.SIGKILL)
        enter = ["nsenter", f"--net=/proc/{wait_for_child(holder.pid)}/ns/net"]
        env = {k: v for k, v in os.environ.items() if k != "APPIMAGE_EXTRACT_AND_RUN"}
        env.update(HOME=home, XDG_CONFIG_HOME=config, TMPDIR=tmp, KESTRELPASS_LANG="en")
        peer_port, own_port = 24860, 24850

        # The other computer: the program file, with settings of its own.
        peer = ConsoleNode(self, enter + [os.path.join(BUILD, PROGRAM), "-dry", "-console", "-port", str(peer_port),
                                          "-config", os.path.join(home, "peer.json")], env, home, "peer")
        peer_code = peer.code()

        roads = [("unpacked", {"APPIMAGE_EXTRACT_AND_RUN": "1"}), ("unpacked again", {"APPIMAGE_EXTRACT_AND_RUN": "1"})]
        if can_mount():
            roads.append(("mounted", {}))
        first = None
        for n, (road, extra) in enumerate(roads):
            with self.subTest(road=road):
                node = ConsoleNode(self, enter + [appimage, "-dry", "-console", "-port", str(own_port)],
                                   dict(env, **extra), home, f"start{n}")
                code = node.code()
                if first is None:
                    node.write(f"connect 127.0.0.1:{peer_port}")
                    node.wait_for("Enter the 4-digit connection code")
                    node.write(peer_code)
                node.wait_for("✔ Connected to")
                node.quit()
                with open(stored) as f:
                    settings = json.load(f)
                kept = (code, settings.get("id"), sorted(settings.get("peers", {})))
                self.assertEqual(len(kept[2]), 1, settings)
                if first is None:
                    first = kept
                # The same code, id and pairing on every start, whichever
                # way the image ran.
                self.assertEqual(kept, first)
                self.assertTrue(os.path.exists(os.path.join(config, "KestrelPass", "kestrelpass.log")))
                self.assertEqual(left_behind(tmp), [], "the AppImage left its folder behind")
                self.assertEqual(mounts_under(tmp), [], "the AppImage left its mount behind")
        peer.quit()

    def test_program_gets_the_standard_descriptors_as_given(self):
        appimage = probe_appimage()
        roads = [(EXTRACTED, {"APPIMAGE_EXTRACT_AND_RUN": "1"})]
        if can_mount():
            roads.insert(0, (MOUNTED, {}))
        given = {fd: os.path.join(self.work, name) for fd, name in ((0, "in.txt"), (1, "out.txt"), (2, "err.txt"))}
        with open(given[0], "w") as f:
            f.write("input\n")
        # Each set of closed descriptors the runtime may be started with; the
        # shell closes them before it becomes the runtime.
        closing = {0: "0<&-", 1: "1>&-", 2: "2>&-"}
        for road, extra in roads:
            for closed in ((), (0,), (1,), (2,), (0, 1), (0, 1, 2)):
                with self.subTest(road=road, closed=closed):
                    tmp = tempfile.mkdtemp(prefix="tmp-", dir=self.work)
                    report = os.path.join(tmp, "report")
                    env = {k: v for k, v in os.environ.items() if k != "APPIMAGE_EXTRACT_AND_RUN"}
                    env.update(TMPDIR=tmp, KP_PROBE_REPORT=report, **extra)
                    script = 'exec "$0" ' + " ".join(closing[fd] for fd in closed)
                    with open(given[0]) as i, open(given[1], "w") as o, open(given[2], "w") as e:
                        result = run_group(["sh", "-c", script, appimage], stdin=i, stdout=o, stderr=e, env=env)
                    self.assertEqual(result.returncode, 0, read_text(given[2]))
                    appdir, fds = read_probe_report(report)
                    self.assertTrue(appdir.startswith(os.path.join(tmp, road)), f"the program ran from {appdir}")
                    expected = {fd: "closed" if fd in closed else path for fd, path in given.items()}
                    # Nothing else: neither the FUSE device nor the image.
                    self.assertEqual(fds, expected)
                    self.assertEqual(left_behind(tmp), [])
                    self.assertEqual(mounts_under(tmp), [])

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("chroot") and
                         shutil.which("fusermount3") and shutil.which("umount") and os.path.exists("/dev/fuse"),
                         "making a root folder with FUSE needs root, unshare, chroot, fusermount3 and umount")
    def test_leaves_no_mount_behind(self):
        if mount_namespace_problem():
            self.skipTest(mount_namespace_problem())
        appimage = probe_appimage()
        chroot = shutil.which("chroot")
        # Each start runs in a mount namespace of its own, in a root folder
        # holding the C library, the test AppImage, fusermount3, /dev/fuse,
        # /dev/null and /dev/full as a container has them, and /etc/mtab only
        # where the case says so. The probe can remove /etc/mtab while it
        # runs, which makes fusermount3 refuse the unmount, and util-linux's
        # umount may be there for the runtime's last resort.
        #   (user, /etc/mtab at the start (a link to the kernel's table,
        #    "empty" or none), removed by the program, umount there, the road
        #    taken, mount kept and told on standard error)
        root_user, normal_user = "0:0", "65534:65534"
        cases = [
            (root_user, False, False, False, MOUNTED, False),
            (normal_user, False, False, False, EXTRACTED, False),
            (normal_user, "empty", False, True, EXTRACTED, False),
            (normal_user, True, False, False, MOUNTED, False),
            (normal_user, True, True, True, MOUNTED, False),
            (normal_user, True, True, False, MOUNTED, True),
        ]
        script = """
root=$1 user=$2
mount -t proc proc "$root/proc" || exit 90
mount -t tmpfs -o mode=0755 dev "$root/dev" || exit 90
mknod -m 0666 "$root/dev/fuse" c 10 229 && mknod -m 0666 "$root/dev/null" c 1 3 &&
  mknod -m 0666 "$root/dev/full" c 1 7 || exit 90
env -i PATH=/usr/bin:/bin TMPDIR=/tmp KP_PROBE_REPORT=/out/report KP_PROBE_UNLINK="$3" \
  "$4" --userspec="$user" "$root" /app.AppImage
echo "exit $?"
grep -F " $root/tmp/" /proc/self/mountinfo | sed 's/^/mount /'
exit 0
"""
        for user, mtab, removed, umount, road, kept in cases:
            with self.subTest(user=user, mtab=mtab, removed=removed, umount=umount):
                root = tempfile.mkdtemp(prefix="root-", dir=self.work)
                os.chmod(root, 0o755)
                make_c_root(root)
                for d in ("dev", "etc", "out"):
                    os.makedirs(os.path.join(root, d), exist_ok=True)
                os.chmod(os.path.join(root, "out"), 0o777)
                # The normal user may remove /etc/mtab.
                os.chmod(os.path.join(root, "etc"), 0o777)
                with open(os.path.join(root, "etc/passwd"), "w") as f:
                    f.write("root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n")
                with open(os.path.join(root, "etc/group"), "w") as f:
                    f.write("root:x:0:\nnogroup:x:65534:\n")
                with open(os.path.join(root, "etc/nsswitch.conf"), "w") as f:
                    f.write("passwd: files\ngroup: files\n")
                if mtab == "empty":
                    open(os.path.join(root, "etc/mtab"), "w").close()
                elif mtab:
                    os.symlink("../proc/self/mounts", os.path.join(root, "etc/mtab"))
                # Where libfuse and the runtime look for them first.
                copy_into_root(root, "fusermount3", "/usr/bin/fusermount3")
                self.assertTrue(os.stat(root + "/usr/bin/fusermount3").st_mode & stat.S_ISUID)
                if umount:
                    copy_into_root(root, "umount", "/usr/bin/umount")
                shutil.copy(appimage, os.path.join(root, "app.AppImage"))
                result = run_group(["unshare", "--mount", "--propagation", "private", "--fork", "sh", "-c", script,
                                    "sh", root, user, "/etc/mtab" if removed else "", chroot])
                lines = result.stdout.splitlines()
                what = f"{result.stdout}{result.stderr}"
                self.assertIn("exit 0", lines, what)
                appdir, _ = read_probe_report(os.path.join(root, "out/report"))
                self.assertTrue(appdir.startswith("/tmp/" + road), f"the program ran from {appdir}: {what}")
                inside_mounts = [line for line in lines if line.startswith("mount ")]
                folders = left_behind(os.path.join(root, "tmp"))
                if kept:
                    # Where it truly cannot unmount, it says so, naming the
                    # folder, and leaves the folder for the mount.
                    self.assertEqual(len(inside_mounts), 1, what)
                    self.assertEqual(len(folders), 1, what)
                    self.assertIn(f"could not unmount {appdir}", result.stderr)
                else:
                    self.assertEqual(inside_mounts, [], what)
                    self.assertEqual(folders, [], what)
                    self.assertNotIn("could not", result.stderr)
        # The mounts lived in the namespaces of the starts alone.
        self.assertEqual(mounts_under(self.work), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
