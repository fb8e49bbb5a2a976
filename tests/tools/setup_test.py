#!/usr/bin/env python3
"""scripts/setup and the download steps it runs (scripts/fonts, scripts/npm-quiet).

The package lists of the three steps are checked against each other and, where
apt has its package lists, against apt. What setup installs is checked with
dpkg-query, apt-get and npm stood in for by small programs on the search
path that answer from a list and record their calls: the package manager is
the edge. The fonts step is run against a registry that cannot be reached and
against one that answers a different file; where npm is installed, the
playwright-core step is run with the real npm against a registry that cannot
be reached. Each must show the error and what to check.
"""

import http.server
import io
import os
import re
import tarfile
import threading
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SETUP = os.path.join(TREE, "scripts", "setup")
FONTS = os.path.join(TREE, "scripts", "fonts")
FONT_FOLDER = "fonts-pretendard-1.3.9-barlow-5.3.0"
STEPS = ("run", "release", "test")
# What only the tests use: none of it may come with `make run`.
TEST_TOOLS = ("wine", "wine64", "chromium", "xvfb", "clang", "libgtest-dev", "libgmock-dev",
              "libbenchmark-dev", "g++-mingw-w64-x86-64-posix", "dbus", "xclip", "nodejs", "npm")
# What only the AppImage is made with.
APPIMAGE_TOOLS = ("libsquashfuse-dev", "squashfs-tools", "liblzo2-dev")
UNREACHABLE = "http://127.0.0.1:9/"


def package_list(step):
    run = subprocess.run([SETUP, "--list", step], capture_output=True, text=True, check=True)
    return run.stdout.split()


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class PackageLists(unittest.TestCase):
    def test_steps_build_on_each_other(self):
        lists = {step: package_list(step) for step in STEPS}
        for step, packages in lists.items():
            with self.subTest(step):
                self.assertTrue(packages)
                self.assertEqual(len(packages), len(set(packages)), f"a package is named twice in {step}")
                for p in packages:
                    self.assertRegex(p, r"^[a-z0-9][a-z0-9+.-]+$")
        self.assertLessEqual(set(lists["run"]), set(lists["release"]))
        self.assertLessEqual(set(lists["release"]), set(lists["test"]))
        self.assertFalse(set(TEST_TOOLS) & set(lists["run"]), "make run installs test tools")
        self.assertFalse(set(TEST_TOOLS) & set(lists["release"]), "make release installs test tools")
        self.assertFalse(set(APPIMAGE_TOOLS) & set(lists["run"]), "make run installs the AppImage's tools")
        self.assertLessEqual(set(TEST_TOOLS + APPIMAGE_TOOLS), set(lists["test"]))

    def test_unknown_step_is_refused(self):
        run = subprocess.run([SETUP, "tset"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("run, release and test", run.stderr)

    def test_every_package_is_known_to_apt(self):
        if not shutil.which("apt-cache"):
            self.skipTest("no apt-cache")
        packages = package_list("test")
        run = subprocess.run(["apt-cache", "policy"] + packages, capture_output=True, text=True)
        candidates = dict(re.findall(r"^(\S+):\n\s+Installed: .*\n\s+Candidate: (.*)$", run.stdout, re.M))
        if not any(v != "(none)" for v in candidates.values()):
            self.skipTest("apt has no package lists here")
        unknown = [p for p in packages if candidates.get(p, "(none)") == "(none)"]
        self.assertEqual(unknown, [], "packages apt does not know")


class SetupRuns(unittest.TestCase):
    """setup with the package manager and npm stood in for."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        self.installed = os.path.join(self.dir, "installed")
        self.calls = os.path.join(self.dir, "calls")
        open(self.calls, "w").close()
        write_program(os.path.join(bin_dir, "dpkg-query"), f"""#!/bin/sh
for p; do :; done
grep -qx -- "$p" {self.installed} || exit 1
echo 'install ok installed'
""")
        write_program(os.path.join(bin_dir, "apt-get"), f"""#!/bin/sh
echo "apt-get $*" >>{self.calls}
[ "$1" = install ] && [ -n "$APT_FAILS" ] && {{ echo "E: Unable to locate package $APT_FAILS" >&2; exit 100; }}
exit 0
""")
        write_program(os.path.join(bin_dir, "npm"), f"""#!/bin/sh
echo "npm $*" >>{self.calls}
""")
        write_program(os.path.join(bin_dir, "sudo"), '#!/bin/sh\nexec "$@"\n')
        self.cache = os.path.join(self.dir, "cache")
        fonts = os.path.join(self.cache, FONT_FOLDER, "fonts")
        os.makedirs(fonts)
        open(os.path.join(fonts, ".complete"), "w").close()
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], KP_CACHE=self.cache)

    def have(self, packages):
        with open(self.installed, "w") as f:
            f.write("".join(p + "\n" for p in packages))

    def have_playwright(self):
        folder = os.path.join(self.cache, "npm", "node_modules", "playwright-core")
        os.makedirs(folder)
        open(os.path.join(folder, "package.json"), "w").close()

    def setup(self, step, **env):
        run = subprocess.run([SETUP, step], capture_output=True, text=True, env=dict(self.env, **env))
        with open(self.calls) as f:
            return run, f.read().splitlines()

    def installs(self, calls):
        lines = [c for c in calls if c.startswith("apt-get install")]
        self.assertEqual(len(lines), 1, calls)
        self.assertIn("apt-get update -q", calls)
        return lines[0].split()[5:]

    def test_everything_there_is_quiet(self):
        self.have(package_list("test"))
        self.have_playwright()
        for step in STEPS:
            with self.subTest(step):
                run, calls = self.setup(step)
                self.assertEqual((run.returncode, run.stdout, run.stderr, calls), (0, "", "", []))

    def test_each_step_installs_what_it_misses(self):
        run_list = [p for p in package_list("run") if p != "npm"]
        test_list = [p for p in package_list("test") if p != "npm"]
        cases = [
            # step, installed before, expected install, playwright-core fetched
            ("run", [], run_list, False),
            ("run", run_list[1:], run_list[:1], False),
            ("release", run_list, [p for p in package_list("release") if p not in run_list + ["npm"]], False),
            ("test", run_list, [p for p in test_list if p not in run_list], True),
        ]
        for step, before, expected, playwright in cases:
            with self.subTest(step=step, before=len(before)):
                self.have(before)
                open(self.calls, "w").close()
                run, calls = self.setup(step)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.installs(calls), expected)
                self.assertEqual(any("playwright-core" in c for c in calls), playwright, calls)

    def test_failed_install_says_where_to_look(self):
        self.have([])
        run, _ = self.setup("run", APT_FAILS="libssl-dev")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("E: Unable to locate package libssl-dev", run.stderr)
        self.assertIn("/etc/apt/sources.list.d", run.stderr)
        self.assertIn("proxy", run.stderr)


@unittest.skipUnless(shutil.which("npm"), "npm is not installed")
class NpmErrors(unittest.TestCase):
    """The real npm, asking a registry address where nothing listens."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.npm_cache = os.path.join(self.dir, "npm-cache")
        self.env = dict(os.environ, KP_CACHE=os.path.join(self.dir, "cache"), npm_config_registry=UNREACHABLE,
                        npm_config_cache=self.npm_cache, npm_config_fetch_retries="0",
                        HTTPS_PROXY="http://someone:secret@127.0.0.1:9/")

    def assert_says_why(self, run, name):
        self.assertNotEqual(run.returncode, 0)
        out = run.stderr
        self.assertIn("ECONNREFUSED", out, "npm's own error is not shown")
        self.assertIn(f"{name}: check that this computer reaches the registry npm uses, {UNREACHABLE}", out)
        self.assertIn("http://...@127.0.0.1:9/", out, "the proxy is not named")
        self.assertNotIn("secret", out)
        self.assertIn(f"cache folder {self.npm_cache} is writable", out)

    def test_playwright_core(self):
        # Every package is there, and the fonts: only playwright-core is fetched.
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        write_program(os.path.join(bin_dir, "dpkg-query"), "#!/bin/sh\necho 'install ok installed'\n")
        fonts = os.path.join(self.dir, "cache", FONT_FOLDER, "fonts")
        os.makedirs(fonts)
        open(os.path.join(fonts, ".complete"), "w").close()
        env = dict(self.env, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        run = subprocess.run([SETUP, "test"], capture_output=True, text=True, env=env)
        self.assertEqual(run.stdout, "setup: installing playwright-core\n")
        self.assert_says_why(run, "setup")


class FontErrors(unittest.TestCase):
    """The fonts step against registries that cannot give it the right files."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.cache = os.path.join(self.dir, "cache")

    def fonts(self, registry):
        env = dict(os.environ, KP_CACHE=self.cache, npm_config_registry=registry,
                   HTTPS_PROXY="http://someone:secret@127.0.0.1:9/")
        run = subprocess.run([FONTS], capture_output=True, text=True, env=env)
        self.assertEqual(run.stdout, "fonts: fetching pretendard 1.3.9 and @fontsource/barlow 5.3.0\n")
        self.assertNotEqual(run.returncode, 0)
        self.assertNotIn("secret", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.cache, FONT_FOLDER)), "a part-made font folder")
        self.assertEqual(os.listdir(self.cache), [], "work left in the cache folder")
        return run.stderr

    def test_unreachable_registry(self):
        err = self.fonts(UNREACHABLE)
        self.assertIn(f"could not fetch {UNREACHABLE}pretendard/-/pretendard-1.3.9.tgz", err)
        self.assertIn("Connection refused", err, "the system's own error is not shown")
        self.assertIn(f"check that this computer reaches the registry {UNREACHABLE}", err)
        self.assertIn("http://...@127.0.0.1:9/", err, "the proxy is not named")

    def test_a_file_other_than_the_pinned_one(self):
        # A registry that answers every request with a small, well-formed
        # package of the right name: only its digest tells it apart.
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w:gz") as tar:
            body = b"not the font"
            info = tarfile.TarInfo("package/dist/web/variable/woff2/PretendardVariable.woff2")
            info.size = len(body)
            tar.addfile(info, io.BytesIO(body))
        served = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                served.append(self.path)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data.getvalue())))
                self.end_headers()
                self.wfile.write(data.getvalue())

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        registry = f"http://127.0.0.1:{server.server_port}/"
        err = self.fonts(registry)
        self.assertEqual(served, ["/pretendard/-/pretendard-1.3.9.tgz"])
        self.assertIn(f"{registry}pretendard/-/pretendard-1.3.9.tgz is not the file this tree was made with", err)


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
