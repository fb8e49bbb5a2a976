#!/usr/bin/env python3
"""scripts/setup and the download steps it runs (scripts/sources,
scripts/fonts, scripts/npm-quiet).

The package lists of the three steps are checked against each other and, where
apt has its package lists, against apt. What setup installs is checked with
dpkg-query, apt-get, apt-cache, dpkg-source, node and npm stood in for by
small programs on the search path that answer from a list and record their
calls: the package manager is the edge. The Debian sources step is run
against a source index and downloads that fail in the ways a mirror fails,
and the build's side of it without the sources. The fonts step is run
against a registry that cannot be reached and against one that answers a
different file, named in the environment or in ~/.npmrc; where npm is
installed, the playwright-core step is run with the real npm against a
registry that cannot be reached. Each must show the error and what to check,
and never a login.
"""

import base64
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
SOURCES = os.path.join(TREE, "scripts", "sources")
NPM_QUIET = os.path.join(TREE, "scripts", "npm-quiet")
PLAYWRIGHT = "1.61.1"
# The source versions the stand-in apt knows, newest first.
SOURCE_VERSIONS = {
    "zlib": ["1:1.2.13.dfsg-1+deb12u1", "1:1.2.13.dfsg-1"],
    "minizip": ["1:1.2.13.dfsg-1+deb12u1", "1:1.2.13.dfsg-1"],
    "cpp-httplib": ["0.11.4+ds-1+deb12u1", "0.11.4+ds-1"],
    "openssl": ["3.0.20-1~deb12u2", "3.0.17-1~deb12u2"],
}
FONT_FOLDER = "fonts-pretendard-1.3.9-barlow-5.3.0"
STEPS = ("run", "release", "test")
# What only the tests use: none of it may come with `make run`.
TEST_TOOLS = ("wine", "wine64", "chromium", "xvfb", "clang", "libgtest-dev", "libgmock-dev",
              "libbenchmark-dev", "g++-mingw-w64-x86-64-posix", "dbus", "xclip", "nodejs", "npm")
# What only the AppImage is made with.
APPIMAGE_TOOLS = ("libsquashfuse-dev", "squashfs-tools", "liblzo2-dev")
UNREACHABLE = "http://127.0.0.1:9/"
# Every part of the logins the cases below give, none of which may be shown.
LOGIN_PARTS = ("someone", "secret", "se@cr@t", "cr@t", "se%40cr%40t", "proxyuser", "pr0xy", "alice.smith", "s3cr@t",
               "s3cr", "r3g@pw", "r3g%40pw", "reguser")


def package_list(step):
    run = subprocess.run([SETUP, "--list", step], capture_output=True, text=True, check=True)
    return run.stdout.split()


def write_program(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def source_folder(cache, name, version):
    return os.path.join(cache, f"src-{name}-{version.replace(':', '_')}")


def fake_debian_sources(bin_dir, calls, known=None):
    """apt-cache answering `showsrc` from `known` (SOURCE_VERSIONS by
    default), apt-get's `source --download-only` writing a source package's
    files, or failing for the versions listed in $APT_404: as a mirror
    without them does, or with the reason in $APT_FAILS_WITH (a proxy's
    refusal), and dpkg-source unpacking them."""
    known = SOURCE_VERSIONS if known is None else known
    index = "".join(f"Package: {name}\nVersion: {v}\n\n" for name, versions in known.items() for v in versions)
    write_program(os.path.join(bin_dir, "apt-cache"), f"""#!/bin/sh
[ "$1" = showsrc ] || exit 0
printf '%s' '{index}' | awk -v p="$2" '/^Package:/ {{ok = ($2 == p)}} ok {{print}} /^$/ {{if (ok) print ""}}'
""")
    write_program(os.path.join(bin_dir, "apt-get"), f"""#!/bin/sh
echo "apt-get $*" >>{calls}
[ "$1" = install ] && [ -n "$APT_FAILS" ] && {{ echo "E: Unable to locate package $APT_FAILS" >&2; exit 100; }}
if [ "$1" = source ]; then
  for want; do :; done
  name=${{want%%=*}} version=${{want#*=}}
  echo "W: Download is performed unsandboxed as root as file '$name.dsc' couldn't be accessed by user '_apt'."
  case " $APT_404 " in *" $want "*)
    why=${{APT_FAILS_WITH:-404  Not Found [IP: 192.0.2.1 80]}}
    echo "Err:1 http://mirror.example.net/debian-security bookworm-security/main $name $version (dsc)"
    echo "  $why"
    echo "E: Failed to fetch http://mirror.example.net/debian-security/pool/main/${{name%%${{name#?}}}}/$name/${{name}}_$version.dsc  $why" >&2
    echo "E: Failed to fetch some archives." >&2
    exit 100 ;;
  esac
  echo "$version" >"${{name}}_$version.dsc"
fi
exit 0
""")
    write_program(os.path.join(bin_dir, "dpkg-source"), """#!/bin/sh
# dpkg-source --no-check -x FILE.dsc FOLDER
mkdir "$4" && cp "$3" "$4/unpacked-from.dsc"
""")


def fetch_all(cache, known=None):
    """Every source the stand-in apt knows, already fetched."""
    for name, versions in (SOURCE_VERSIONS if known is None else known).items():
        os.makedirs(source_folder(cache, name, versions[0]))
        open(os.path.join(source_folder(cache, name, versions[0]), ".complete"), "w").close()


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
        fake_debian_sources(bin_dir, self.calls)
        # npm installs the release asked for, which runs on Node.js 18.
        write_program(os.path.join(bin_dir, "npm"), f"""#!/bin/sh
echo "npm $*" >>{self.calls}
prefix=""
for a; do
  [ "$take" = 1 ] && prefix=$a
  take=0; [ "$a" = --prefix ] && take=1
  case $a in playwright-core@*) version=${{a#*@}} ;; esac
done
mkdir -p "$prefix/node_modules/playwright-core"
echo "{{\\"version\\": \\"$version\\", \\"engines\\": {{\\"node\\": \\">=18\\"}}}}" >"$prefix/node_modules/playwright-core/package.json"
""")
        write_program(os.path.join(bin_dir, "node"), '#!/bin/sh\necho "${NODE_VERSION:-v18.20.4}"\n')
        write_program(os.path.join(bin_dir, "sudo"), '#!/bin/sh\nexec "$@"\n')
        self.cache = os.path.join(self.dir, "cache")
        fonts = os.path.join(self.cache, FONT_FOLDER, "fonts")
        os.makedirs(fonts)
        open(os.path.join(fonts, ".complete"), "w").close()
        fetch_all(self.cache)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], KP_CACHE=self.cache)

    def have(self, packages):
        with open(self.installed, "w") as f:
            f.write("".join(p + "\n" for p in packages))

    def have_playwright(self, version=PLAYWRIGHT, node=">=18"):
        folder = os.path.join(self.cache, "npm", "node_modules", "playwright-core")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "package.json"), "w") as f:
            f.write(f'{{"name": "playwright-core", "version": "{version}", "engines": {{"node": "{node}"}}}}\n')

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

    def test_playwright_core_is_the_pinned_release_for_this_node(self):
        self.have(package_list("test"))
        cases = [
            # installed release and its need, this node, fetched, the line
            (PLAYWRIGHT, ">=18", "v18.20.4", False, ""),
            # An earlier set-up's release is replaced by the pinned one.
            ("1.65.1", ">=20", "v18.20.4", True, ""),
            (PLAYWRIGHT, ">=18", "v16.20.2",
             False, f"playwright-core {PLAYWRIGHT} (in {self.cache}/npm) needs Node.js >=18, and this computer's node "
                    "is v16.20.2"),
        ]
        for version, need, node, fetched, line in cases:
            with self.subTest(version=version, node=node):
                self.have_playwright(version, need)
                open(self.calls, "w").close()
                run, calls = self.setup("test", NODE_VERSION=node)
                self.assertEqual(any(f"playwright-core@{PLAYWRIGHT}" in c and "--engine-strict" in c for c in calls),
                                 fetched, calls)
                if line:
                    self.assertEqual(run.returncode, 1)
                    self.assertIn(line, run.stderr)
                else:
                    self.assertEqual(run.returncode, 0, run.stderr)

    def test_failed_install_says_where_to_look(self):
        self.have([])
        run, _ = self.setup("run", APT_FAILS="libssl-dev")
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("E: Unable to locate package libssl-dev", run.stderr)
        self.assertIn("/etc/apt/sources.list.d", run.stderr)
        self.assertIn("proxy", run.stderr)


class DebianSources(unittest.TestCase):
    """scripts/sources: set-up's fetch with the stand-in apt, and the
    build's look-up, which never downloads."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)
        self.calls = os.path.join(self.dir, "calls")
        open(self.calls, "w").close()
        fake_debian_sources(self.bin, self.calls)
        self.cache = os.path.join(self.dir, "cache")
        os.mkdir(self.cache)
        self.env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], KP_CACHE=self.cache)

    def sources(self, *args, **env):
        open(self.calls, "w").close()
        run = subprocess.run([SOURCES, *args], capture_output=True, text=True, env=dict(self.env, **env))
        with open(self.calls) as f:
            return run, [c for c in f.read().splitlines() if c.startswith("apt-get source")]

    def fetched(self, name):
        return sorted(f for f in os.listdir(self.cache)
                      if f.startswith(f"src-{name}-") and os.path.isdir(os.path.join(self.cache, f)))

    def test_each_step_fetches_the_newest_its_build_needs(self):
        run, calls = self.sources("fetch", "run")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(calls, ["apt-get source --download-only -q cpp-httplib=0.11.4+ds-1+deb12u1"])
        self.assertEqual(os.listdir(self.cache), ["src-cpp-httplib-0.11.4+ds-1+deb12u1"])
        run, calls = self.sources("fetch", "test")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(len(calls), 3, calls)
        self.assertEqual(self.fetched("openssl"), ["src-openssl-3.0.20-1~deb12u2"])
        self.assertEqual(self.fetched("zlib"), ["src-zlib-1_1.2.13.dfsg-1+deb12u1"])
        self.assertEqual([f for f in os.listdir(self.cache) if not f.startswith("src-") or f.endswith(".tmp")], [],
                         "work left in the cache folder")
        # Everything there: quiet, and nothing downloaded.
        run, calls = self.sources("fetch", "test")
        self.assertEqual((run.returncode, run.stdout, run.stderr, calls), (0, "", "", []))

    def test_an_older_version_when_the_newest_cannot_be_had(self):
        newest, older = SOURCE_VERSIONS["zlib"]
        cases = [
            # name, older version fetched before, downloads tried
            ("the older one downloaded", False, [f"zlib={newest}", f"zlib={older}"]),
            ("the older one fetched before", True, [f"zlib={newest}"]),
        ]
        for name, before, tried in cases:
            with self.subTest(name):
                shutil.rmtree(self.cache)
                os.mkdir(self.cache)
                known = {n: v for n, v in SOURCE_VERSIONS.items() if n != "zlib"}
                fetch_all(self.cache, known)
                if before:
                    os.makedirs(source_folder(self.cache, "zlib", older))
                    open(os.path.join(source_folder(self.cache, "zlib", older), ".complete"), "w").close()
                run, calls = self.sources("fetch", "test", APT_404=f"zlib={newest}")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([c.split()[-1] for c in calls], tried)
                # One line: the version used and why, and none of apt's
                # messages for the download that failed.
                self.assertEqual(run.stderr, f"sources: zlib {newest}, the newest source apt knows, could not be "
                                 f"downloaded (404 Not Found); the build uses zlib {older}\n")
                self.assertEqual(self.fetched("zlib"), [f"src-zlib-{older.replace(':', '_')}"])
                build = subprocess.run([SOURCES, "dir", "zlib"], capture_output=True, text=True, env=self.env)
                self.assertEqual(build.stdout, source_folder(self.cache, "zlib", older) + "\n")
                # The next set-up says the same without asking the mirror
                # again the same day.
                again, calls = self.sources("fetch", "test", APT_404=f"zlib={newest}")
                self.assertEqual((again.returncode, again.stderr, calls), (0, run.stderr, []))

    def test_only_a_version_the_mirror_lacks_is_remembered(self):
        # A failure that says nothing of the mirror (the proxy refuses, the
        # server is down for a moment) is tried again at the next set-up,
        # once mended; a version the mirror lacks is asked for again only
        # the next day.
        newest, older = SOURCE_VERSIONS["zlib"]
        mark = source_folder(self.cache, "zlib", newest) + ".unavailable"
        cases = [
            # name, apt's reason, what an earlier set-up noted, asked again the same day
            ("not found", "404  Not Found [IP: 192.0.2.1 80]", None, False),
            ("not found in a local copy", "File not found - /srv/mirror/debian/pool/main/z/zlib/zlib.dsc (2: No such "
             "file or directory)", None, False),
            ("a proxy apt cannot use", "Unsupported proxy configured: proxy.example:3128", None, True),
            ("a proxy's login refused", "407  Proxy Authentication Required [IP: 192.0.2.1 3128]", None, True),
            ("a proxy's server down", "503  Service Unavailable [IP: 192.0.2.1 3128]", None, True),
            ("an earlier set-up's note of a passing failure", None, "407 Proxy Authentication Required", True),
        ]
        for name, reason, noted, asked in cases:
            with self.subTest(name):
                shutil.rmtree(self.cache)
                os.mkdir(self.cache)
                fetch_all(self.cache, {n: v for n, v in SOURCE_VERSIONS.items() if n != "zlib"})
                if noted is None:
                    run, calls = self.sources("fetch", "test", APT_404=f"zlib={newest}", APT_FAILS_WITH=reason)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual([c.split()[-1] for c in calls], [f"zlib={newest}", f"zlib={older}"])
                    self.assertEqual(run.stderr, f"sources: zlib {newest}, the newest source apt knows, could not be "
                                     f"downloaded ({' '.join(reason.split('[')[0].split())}); the build uses zlib "
                                     f"{older}\n")
                else:
                    with open(mark, "w", encoding="utf-8") as f:
                        f.write(noted + "\n")
                # The mirror or the proxy mended, the same day.
                again, calls = self.sources("fetch", "test")
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(calls, [f"apt-get source --download-only -q zlib={newest}"] if asked else [])
                build = subprocess.run([SOURCES, "dir", "zlib"], capture_output=True, text=True, env=self.env)
                self.assertEqual(build.stdout, source_folder(self.cache, "zlib", newest if asked else older) + "\n")

    def test_no_version_to_be_had_shows_apts_messages(self):
        versions = SOURCE_VERSIONS["openssl"]
        run, _ = self.sources("fetch", "test", APT_404=" ".join(f"openssl={v}" for v in versions))
        self.assertEqual(run.returncode, 1)
        self.assertIn("E: Failed to fetch http://mirror.example.net/debian-security/pool/main/o/openssl/", run.stderr)
        self.assertIn(f"could not download openssl's source, neither {versions[0]} (404 Not Found) nor an older "
                      f"version apt knows ({versions[1]})", run.stderr)
        self.assertEqual(self.fetched("openssl"), [])

    def test_the_build_finds_the_newest_fetched_and_never_downloads(self):
        for version in ("1.3.1-1", "1:1.2.13.dfsg-1", "1:1.2.13.dfsg-1+deb12u1", "1:1.2.13~rc1-1"):
            os.makedirs(source_folder(self.cache, "zlib", version))
            open(os.path.join(source_folder(self.cache, "zlib", version), ".complete"), "w").close()
        # A folder without its mark of completion is half made.
        os.makedirs(source_folder(self.cache, "zlib", "2:1.0-1"))
        run, calls = self.sources("dir", "zlib")
        self.assertEqual((run.returncode, run.stdout, calls),
                         (0, source_folder(self.cache, "zlib", "1:1.2.13.dfsg-1+deb12u1") + "\n", []))

    def test_a_source_set_up_has_not_fetched(self):
        cases = [
            # apt's source index, the name, what the line says
            (SOURCE_VERSIONS, "openssl", "apt knows openssl 3.0.20-1~deb12u2, but set-up has not fetched it). "
                                         "`scripts/setup test` fetches it (make test runs it first)"),
            ({}, "cpp-httplib", "apt knows no source version of it: set-up was not run, which adds Debian's source "
                                "entries). `scripts/setup run` fetches it (make run runs it first)"),
        ]
        for known, name, said in cases:
            with self.subTest(name):
                fake_debian_sources(self.bin, self.calls, known)
                run, calls = self.sources("dir", name)
                self.assertEqual((run.returncode, run.stdout, calls), (1, "", []))
                self.assertIn(f"sources: {name}'s source is not in {self.cache} ({said}", run.stderr)
                # The build's own script says the same and stops.
                mingw = subprocess.run([os.path.join(TREE, "scripts", "sources-mingw"), name], capture_output=True,
                                       text=True, env=self.env)
                self.assertEqual(mingw.returncode, 1)
                self.assertIn(said, mingw.stderr)


class NpmQuiet(unittest.TestCase):
    """scripts/npm-quiet with npm stood in for: what it says when npm fails,
    and that no login gets through, in npm's own messages either."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin)

    def npm(self, log, settings, npmrc="", **env):
        """Runs npm-quiet with an npm that prints `log` and fails, and
        answers `npm config get` from `settings`, refusing as npm does to
        tell those marked PROTECTED (`npmrc` is the user's ~/.npmrc, where
        they are written)."""
        answers = "".join(f"  {k}) echo '{v}' ;;\n" if v != "PROTECTED" else
                          f"  {k}) echo 'npm error The {k} option is protected, and cannot be retrieved in this way' >&2;"
                          " exit 1 ;;\n" for k, v in settings.items())
        home = os.path.join(self.dir, "home")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, ".npmrc"), "w") as f:
            f.write(npmrc)
        write_program(os.path.join(self.bin, "npm"), f"""#!/bin/sh
if [ "$1" = config ]; then
  case "$3" in
{answers}  *) echo null ;;
  esac
  exit 0
fi
cat <<'LOG'
{log}
LOG
exit 1
""")
        clean = {k: v for k, v in os.environ.items() if "proxy" not in k.lower() and not k.lower().startswith("npm_")}
        return subprocess.run([NPM_QUIET, "setup", "install", "playwright-core@1.2.3"], capture_output=True,
                              text=True, env=dict(clean, PATH=self.bin + os.pathsep + os.environ["PATH"], HOME=home,
                                                  **env))

    def test_a_release_for_another_node_is_named(self):
        log = d_lines("""
            npm ERR! code EBADENGINE
            npm ERR! engine Unsupported engine
            npm ERR! engine Not compatible with your version of node/npm: playwright-core@1.65.1
            npm ERR! notsup Not compatible with your version of node/npm: playwright-core@1.65.1
            npm ERR! notsup Required: {"node":">=20"}
            npm ERR! notsup Actual:   {"npm":"9.2.0","node":"v18.20.4"}
            """)
        run = self.npm(log, {"registry": "https://registry.npmjs.org/"})
        self.assertEqual(run.returncode, 1)
        self.assertIn("setup: playwright-core@1.65.1 needs Node.js >=20, and this computer's node is v18.20.4",
                      run.stderr)
        self.assertNotIn("check that this computer reaches the registry", run.stderr)

    def test_logins_are_hidden_in_every_form(self):
        cases = [
            # HTTPS_PROXY, npm's https-proxy, npm's registry, what npm's own log says
            ("someone:secret@proxy.example:3128", "", "https://registry.npmjs.org/",
             "npm ERR! request failed through someone:secret@proxy.example:3128, reason: ECONNREFUSED"),
            ("", "http://someone:se@cr@t@proxy.example:3128/", "https://registry.npmjs.org/",
             "npm ERR! proxy http://someone:se@cr@t@proxy.example:3128/ refused the tunnel (se%40cr%40t)"),
            ("", "", "https://someone:secret@registry.example/npm/",
             'npm ERR! 401 Unauthorized - GET https://someone:secret@registry.example/npm/playwright-core'),
        ]
        for env_proxy, npm_proxy, registry, log in cases:
            with self.subTest(log):
                run = self.npm(log, {"registry": registry, "https-proxy": npm_proxy or "null"},
                               **({"HTTPS_PROXY": env_proxy} if env_proxy else {}))
                self.assertEqual(run.returncode, 1)
                self.assertIn("npm said:", run.stderr)
                for secret in ("secret", "se@cr@t", "cr@t", "se%40cr%40t", "someone"):
                    self.assertNotIn(secret, run.stderr)
                self.assertIn("...@", run.stderr, "the address is not named at all")


    def test_what_to_mend_is_named(self):
        # A proxy written without a scheme (npm takes the login's user half
        # for its protocol), and a registry or proxy with a login, which npm
        # will not tell: each is named, its login hidden, and the last line
        # says what to mend.
        bad_proxy = d_lines("""
            npm ERR! code EINVALIDPROXY
            npm ERR! Invalid protocol `alice.smith:` connecting to proxy `s3cr@t@proxy.example:3128`
            """)
        refused = "npm ERR! request to https://registry.example.lan/npm/playwright-core failed, reason: ECONNREFUSED"
        proxy_line = ("setup: the proxy ...@proxy.example:3128 ({}) has no http:// in front of it, which npm needs: "
                      "write it as http://...@proxy.example:3128")
        cases = [
            # npm's log, npm's settings, ~/.npmrc, the environment, the last line
            (bad_proxy, {}, "", {"HTTPS_PROXY": "alice.smith:s3cr@t@proxy.example:3128"},
             proxy_line.format("HTTPS_PROXY in the environment")),
            (bad_proxy, {"https-proxy": "PROTECTED"}, "https-proxy=alice.smith:s3cr@t@proxy.example:3128\n", {},
             proxy_line.format("npm's https-proxy setting")),
            (refused, {"registry": "PROTECTED"},
             "registry=http://reguser:r3g@pw@registry.example.lan/npm/\n", {}, None),
        ]
        for log, settings, npmrc, env, last in cases:
            with self.subTest(npmrc=npmrc, env=env):
                run = self.npm(log, settings, npmrc, **env)
                self.assertEqual(run.returncode, 1)
                for secret in LOGIN_PARTS:
                    self.assertNotIn(secret, run.stderr)
                if last:
                    self.assertEqual(run.stderr.splitlines()[-1], last)
                    self.assertNotIn("check that this computer reaches the registry", run.stderr)
                else:
                    self.assertIn("setup: check that this computer reaches the registry npm uses, "
                                  "http://...@registry.example.lan/npm/\n", run.stderr)


def d_lines(text):
    return "\n".join(line.strip() for line in text.strip().splitlines())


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
        # Every package is there, the sources and the fonts: only
        # playwright-core is fetched.
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        write_program(os.path.join(bin_dir, "dpkg-query"), "#!/bin/sh\necho 'install ok installed'\n")
        fake_debian_sources(bin_dir, os.path.join(self.dir, "calls"))
        fonts = os.path.join(self.dir, "cache", FONT_FOLDER, "fonts")
        os.makedirs(fonts)
        open(os.path.join(fonts, ".complete"), "w").close()
        fetch_all(os.path.join(self.dir, "cache"))
        env = dict(self.env, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        run = subprocess.run([SETUP, "test"], capture_output=True, text=True, env=env)
        self.assertEqual(run.stdout, f"setup: installing playwright-core {PLAYWRIGHT}\n")
        self.assert_says_why(run, "setup")


    def test_a_login_npm_will_not_tell_and_a_proxy_without_a_scheme(self):
        # npm refuses to tell a registry with a login, and takes the user half
        # of a proxy's login for its protocol when the proxy has no scheme.
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        clean = {k: v for k, v in os.environ.items() if "proxy" not in k.lower() and not k.lower().startswith("npm_")}
        env = dict(clean, HOME=home, npm_config_cache=self.npm_cache, npm_config_fetch_retries="0")
        cases = [
            # ~/.npmrc, the environment, a line said
            ("registry=http://someone:se@cr@t@127.0.0.1:9/\n", {},
             "setup: check that this computer reaches the registry npm uses, http://...@127.0.0.1:9/"),
            ("registry=http://127.0.0.1:9/\n", {"HTTPS_PROXY": "someone:secret@127.0.0.1:9"},
             "setup: the proxy ...@127.0.0.1:9 (HTTPS_PROXY in the environment) has no http:// in front of it, which "
             "npm needs: write it as http://...@127.0.0.1:9"),
        ]
        for npmrc, more, line in cases:
            with self.subTest(npmrc=npmrc, env=more):
                with open(os.path.join(home, ".npmrc"), "w") as f:
                    f.write(npmrc)
                run = subprocess.run([NPM_QUIET, "setup", "install", "--no-audit", "--no-fund", "--prefix",
                                      os.path.join(self.dir, "npm"), f"playwright-core@{PLAYWRIGHT}"],
                                     capture_output=True, text=True, env=dict(env, **more))
                self.assertEqual(run.returncode, 1, run.stderr)
                for secret in LOGIN_PARTS:
                    self.assertNotIn(secret, run.stderr)
                self.assertIn(line + "\n", run.stderr)


class FontErrors(unittest.TestCase):
    """The fonts step against registries that cannot give it the right
    files, named where npm would find them."""

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        self.cache = os.path.join(self.dir, "cache")
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)

    def fonts(self, npmrc="", **env):
        """Runs the step with only `env` and `npmrc` (the user's ~/.npmrc)
        naming a registry or a proxy."""
        with open(os.path.join(self.home, ".npmrc"), "w") as f:
            f.write(npmrc)
        clean = {k: v for k, v in os.environ.items() if "proxy" not in k.lower() and not k.lower().startswith("npm_")}
        run = subprocess.run([FONTS], capture_output=True, text=True,
                             env=dict(clean, KP_CACHE=self.cache, HOME=self.home, **env))
        self.assertEqual(run.stdout, "fonts: fetching pretendard 1.3.9 and @fontsource/barlow 5.3.0\n")
        self.assertNotEqual(run.returncode, 0)
        for secret in LOGIN_PARTS:
            self.assertNotIn(secret, run.stderr)
        # What went wrong and what to check, in lines of the step's own:
        # no traceback.
        self.assertTrue(run.stderr.splitlines(), "nothing said")
        for line in run.stderr.splitlines():
            self.assertTrue(line.startswith("fonts: "), run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.cache, FONT_FOLDER)), "a part-made font folder")
        self.assertEqual(os.listdir(self.cache), [], "work left in the cache folder")
        return run.stderr

    def test_unreachable_registry(self):
        # The registry and the proxy named in each form a user may write
        # them in.
        cases = [
            # ~/.npmrc, the environment, the registry as shown, the proxy as shown
            ("", {"npm_config_registry": UNREACHABLE, "HTTP_PROXY": "http://someone:secret@127.0.0.1:9/"},
             UNREACHABLE, "http://...@127.0.0.1:9/"),
            ("", {"npm_config_registry": UNREACHABLE, "HTTP_PROXY": "someone:secret@127.0.0.1:9"},
             UNREACHABLE, "...@127.0.0.1:9"),
            ("", {"npm_config_registry": UNREACHABLE, "HTTP_PROXY": "http://someone:se@cr@t@127.0.0.1:9"},
             UNREACHABLE, "http://...@127.0.0.1:9"),
            # A login in the registry's address: an "@" in its password, a
            # plain one, over HTTPS, through a proxy with a login of its own
            # and through one written without a scheme.
            ("registry=http://someone:se@cr@t@127.0.0.1:9/\n", {}, "http://...@127.0.0.1:9/", "none"),
            ("registry=http://someone:secret@127.0.0.1:9/npm/\n", {}, "http://...@127.0.0.1:9/npm/", "none"),
            ("registry=https://someone:se@cr@t@127.0.0.1:9/\n", {}, "https://...@127.0.0.1:9/", "none"),
            ("registry=https://someone:se@cr@t@registry.example.lan/npm/\n",
             {"HTTPS_PROXY": "http://proxyuser:pr0xy@127.0.0.1:9"}, "https://...@registry.example.lan/npm/",
             "http://...@127.0.0.1:9"),
            ("registry=http://someone:se%40cr%40t@registry.example.lan/npm/\n",
             {"HTTP_PROXY": "proxyuser:pr0xy@127.0.0.1:9"}, "http://...@registry.example.lan/npm/", "...@127.0.0.1:9"),
        ]
        for npmrc, env, registry, proxy in cases:
            with self.subTest(npmrc=npmrc, env=env):
                err = self.fonts(npmrc, **env)
                self.assertIn(f"could not fetch {registry}pretendard/-/pretendard-1.3.9.tgz", err)
                self.assertIn("Connection refused", err, "the system's own error is not shown")
                self.assertIn(f"check that this computer reaches the registry {registry}", err)
                self.assertEqual(err.splitlines()[-1], f"fonts: and the proxy it goes through: {proxy} (npm's "
                                 "https-proxy or proxy setting, else HTTPS_PROXY or HTTP_PROXY in the environment).")

    def test_a_registry_with_a_login(self):
        # The login goes as basic authentication, its escapes decoded, and
        # never in the request line, which a proxy would see.
        registry, served = self.serve()
        port = registry.rsplit(":", 1)[1].rstrip("/")
        cases = [
            # ~/.npmrc, the environment, the request line, the login sent (user:password)
            (f"registry=http://someone:se@cr@t@127.0.0.1:{port}/\n", {},
             "/pretendard/-/pretendard-1.3.9.tgz", "someone:se@cr@t"),
            (f"registry=http://someone:secret@127.0.0.1:{port}/npm/\n", {},
             "/npm/pretendard/-/pretendard-1.3.9.tgz", "someone:secret"),
            (f"registry=http://someone:se%40cr%40t@127.0.0.1:{port}/\n", {},
             "/pretendard/-/pretendard-1.3.9.tgz", "someone:se@cr@t"),
            # The server stands in for a proxy: it is asked for the whole
            # address.
            ("registry=http://someone:se@cr@t@registry.example.lan/npm/\n", {"HTTP_PROXY": registry},
             "http://registry.example.lan/npm/pretendard/-/pretendard-1.3.9.tgz", "someone:se@cr@t"),
        ]
        for npmrc, env, path, login in cases:
            with self.subTest(npmrc=npmrc, env=env):
                served.clear()
                err = self.fonts(npmrc, **env)
                self.assertEqual(served, [(path, "Basic " + base64.b64encode(login.encode()).decode())])
                self.assertIn("is not the file this tree was made with", err)

    def serve(self):
        """A registry that answers every request with a small, well-formed
        package of the right name: only its digest tells it apart. Returns
        its address and the list of paths it was asked for."""
        data = io.BytesIO()
        with tarfile.open(fileobj=data, mode="w:gz") as tar:
            body = b"not the font"
            info = tarfile.TarInfo("package/dist/web/variable/woff2/PretendardVariable.woff2")
            info.size = len(body)
            tar.addfile(info, io.BytesIO(body))
        served = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                auth = self.headers.get("Authorization")
                served.append((self.path, auth) if auth else self.path)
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
        return f"http://127.0.0.1:{server.server_port}/", served

    def test_a_file_other_than_the_pinned_one(self):
        registry, served = self.serve()
        err = self.fonts(npm_config_registry=registry)
        self.assertEqual(served, ["/pretendard/-/pretendard-1.3.9.tgz"])
        self.assertIn(f"{registry}pretendard/-/pretendard-1.3.9.tgz is not the file this tree was made with", err)

    def test_the_registry_npm_would_ask(self):
        registry, served = self.serve()
        other = f"{registry}other/"
        cases = [
            # ~/.npmrc, the environment, the path asked for
            (f"; the user's own\nregistry = {registry}\n", {}, "/pretendard/-/pretendard-1.3.9.tgz"),
            ("registry=${KP_TEST_REGISTRY}\n", {"KP_TEST_REGISTRY": registry}, "/pretendard/-/pretendard-1.3.9.tgz"),
            # The environment before the file.
            (f"registry={UNREACHABLE}\n", {"NPM_CONFIG_REGISTRY": other}, "/other/pretendard/-/pretendard-1.3.9.tgz"),
            # Another user file named in the environment.
            ("", {"npm_config_userconfig": os.path.join(self.dir, "npmrc")}, "/other/pretendard/-/pretendard-1.3.9.tgz"),
        ]
        with open(os.path.join(self.dir, "npmrc"), "w") as f:
            f.write(f'registry="{other}"\n')
        for npmrc, env, path in cases:
            with self.subTest(npmrc=npmrc, env=env):
                served.clear()
                err = self.fonts(npmrc, **env)
                self.assertEqual(served, [path])
                self.assertIn("is not the file this tree was made with", err)

    def test_a_scopes_own_registry(self):
        # The file addresses as the step makes them, with a scope's registry
        # in ~/.npmrc beside the general one.
        from importlib.machinery import SourceFileLoader
        from unittest import mock

        fonts = SourceFileLoader("fonts", FONTS).load_module()
        with open(os.path.join(self.home, ".npmrc"), "w") as f:
            f.write("registry=https://general.example/\n@fontsource:registry=https://scoped.example/npm\n")
        clean = {k: v for k, v in os.environ.items() if not k.lower().startswith("npm_")}
        with mock.patch.dict(os.environ, dict(clean, HOME=self.home), clear=True):
            self.assertEqual(fonts.file_url("@fontsource/barlow", "5.3.0"),
                             "https://scoped.example/npm/@fontsource/barlow/-/barlow-5.3.0.tgz")
            self.assertEqual(fonts.file_url("pretendard", "1.3.9"),
                             "https://general.example/pretendard/-/pretendard-1.3.9.tgz")


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
