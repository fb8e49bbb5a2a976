#!/usr/bin/env python3
"""scripts/deb-src: the deb-src entries it writes for sample apt set-ups.

Each case lays out an etc/apt folder (and an os-release, and the Release
files apt has read) in a temporary root, runs the helper with --root and
--print, and compares its output with the entries apt should be given. Then
the file it writes for entries with a login, and what it prints.
"""

import os
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HELPER = os.path.join(TREE, "scripts", "deb-src")

BOOKWORM = 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nVERSION_CODENAME=bookworm\n'
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"


def d(text):
    return textwrap.dedent(text).lstrip("\n")


def release_file(suite, codename):
    """A Release file as apt keeps it in its lists folder (signed inline)."""
    return d(f"""
        -----BEGIN PGP SIGNED MESSAGE-----
        Hash: SHA512

        Origin: Debian
        Label: Debian
        Suite: {suite}
        Codename: {codename}
        Components: main contrib non-free-firmware
        -----BEGIN PGP SIGNATURE-----
        iQIzBAEBCgAdexample
        -----END PGP SIGNATURE-----
        """)


# What a machine without Debian entries of its own gets: the main servers.
MAIN_SERVERS = d(f"""
    Types: deb-src
    URIs: http://deb.debian.org/debian
    Suites: bookworm bookworm-updates
    Components: main
    Signed-By: {KEYRING}

    Types: deb-src
    URIs: http://deb.debian.org/debian-security
    Suites: bookworm-security
    Components: main
    Signed-By: {KEYRING}
    """)

# name, {path below the root: content}, expected output
CASES = [
    (
        "deb822 mirror with its security archive",
        {
            "etc/os-release": BOOKWORM,
            "etc/apt/sources.list.d/debian.sources": d(f"""
                Types: deb
                # A comment between the fields.
                URIs: http://mirror.example.net/debian/
                Suites: bookworm bookworm-updates
                Components: main contrib
                Signed-By: {KEYRING}

                Types: deb
                URIs: http://mirror.example.net/debian-security
                Suites: bookworm-security
                Components: main
                Signed-By: {KEYRING}
                """),
        },
        d(f"""
            Types: deb-src
            URIs: http://mirror.example.net/debian
            Suites: bookworm bookworm-updates
            Components: main contrib
            Signed-By: {KEYRING}

            Types: deb-src
            URIs: http://mirror.example.net/debian-security
            Suites: bookworm-security
            Components: main
            Signed-By: {KEYRING}
            """),
    ),
    (
        "one-line entries with options, other vendors' entries left out",
        {
            "etc/os-release": BOOKWORM,
            "etc/apt/sources.list": d("""
                # The machine's own mirror, behind a cache.
                deb [arch=amd64 signed-by=/etc/apt/keyrings/local.gpg] http://apt-cache.lan:3142/debian bookworm main non-free-firmware
                deb-src http://elsewhere.example/debian bookworm main
                deb [ signed-by=/etc/apt/keyrings/local.gpg ] http://apt-cache.lan:3142/debian bookworm-updates main non-free-firmware # updates
                deb http://security.debian.org/debian-security bookworm-security main
                deb http://apt-cache.lan:3142/debian bookworm-backports main
                deb cdrom:[Debian GNU/Linux 12]/ bookworm main
                """),
            "etc/apt/sources.list.d/docker.list":
                "deb [signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/debian bookworm stable\n",
            "etc/apt/sources.list.d/google.list": "deb https://packages.cloud.google.com/apt cloud-sdk-bookworm main\n",
            "etc/apt/sources.list.d/nodesource.sources": d("""
                Types: deb
                URIs: https://deb.nodesource.com/node_20.x
                Suites: nodistro
                Components: main
                """),
            "etc/apt/sources.list.d/flat.list": "deb [trusted=yes] file:/srv/debs ./\n",
        },
        d("""
            Types: deb-src
            URIs: http://apt-cache.lan:3142/debian
            Suites: bookworm bookworm-updates
            Components: main non-free-firmware
            Signed-By: /etc/apt/keyrings/local.gpg

            Types: deb-src
            URIs: http://security.debian.org/debian-security
            Suites: bookworm-security
            Components: main
            """),
    ),
    (
        "an inline key, a trusted local copy, a switched-off entry, an entry given twice",
        {
            "etc/os-release": BOOKWORM,
            "etc/apt/sources.list.d/a.sources": d("""
                Types: deb deb-src
                URIs: https://mirror.example.org/debian
                Suites: bookworm
                Components: main
                Signed-By:
                 -----BEGIN PGP PUBLIC KEY BLOCK-----
                 .
                 mDMEZ0example
                 -----END PGP PUBLIC KEY BLOCK-----

                Types: deb
                Enabled: no
                URIs: http://old.example.org/debian
                Suites: bookworm
                Components: main

                Types: deb
                URIs: file:/srv/mirror/debian
                Suites: bookworm-updates
                Components: main
                Trusted: yes
                """),
            "etc/apt/sources.list.d/b.list": "deb [trusted=yes] file:/srv/mirror/debian bookworm-updates main\n",
        },
        d("""
            Types: deb-src
            URIs: https://mirror.example.org/debian
            Suites: bookworm
            Components: main
            Signed-By:
             -----BEGIN PGP PUBLIC KEY BLOCK-----
             .
             mDMEZ0example
             -----END PGP PUBLIC KEY BLOCK-----

            Types: deb-src
            URIs: file:/srv/mirror/debian
            Suites: bookworm-updates
            Components: main
            Trusted: yes
            """),
    ),
    (
        "no Debian entry: the main servers",
        {
            "etc/os-release": BOOKWORM,
            "etc/apt/sources.list.d/google.list": "deb https://packages.cloud.google.com/apt cloud-sdk-bookworm main\n",
        },
        MAIN_SERVERS,
    ),
    (
        "another release's entries, and only bookworm's binaries on the machine of another",
        {
            "usr/lib/os-release": 'VERSION_CODENAME="trixie"\n',
            "etc/apt/sources.list.d/debian.sources": d("""
                Types: deb
                URIs: http://ftp.example.de/debian
                Suites: trixie trixie-updates bookworm
                Components: main
                """),
        },
        d("""
            Types: deb-src
            URIs: http://ftp.example.de/debian
            Suites: trixie trixie-updates
            Components: main
            """),
    ),
    (
        "nothing at all",
        {},
        MAIN_SERVERS,
    ),
    (
        "suites named by alias at the machine's own mirror: the installed release's, as apt read them",
        {
            "etc/os-release": BOOKWORM,
            "etc/apt/sources.list": d("""
                deb http://mirror.example.net:8080/debian/ oldstable main
                deb http://mirror.example.net:8080/debian/ oldstable-updates main
                deb http://mirror.example.net:8080/debian-security oldstable-security main
                deb http://mirror.example.net:8080/debian/ stable main
                deb http://mirror.example.net:8080/debian/ testing main
                deb http://mirror.example.net:8080/debian/ stable-backports main
                """),
            # What apt read at its last update: oldstable is bookworm now,
            # stable the release after it.
            "var/lib/apt/lists/mirror.example.net:8080_debian_dists_oldstable_InRelease":
                release_file("oldstable", "bookworm"),
            "var/lib/apt/lists/mirror.example.net:8080_debian_dists_oldstable-updates_InRelease":
                release_file("oldstable-updates", "bookworm-updates"),
            "var/lib/apt/lists/mirror.example.net:8080_debian-security_dists_oldstable-security_Release":
                release_file("oldstable-security", "bookworm-security"),
            "var/lib/apt/lists/mirror.example.net:8080_debian_dists_stable_InRelease": release_file("stable", "trixie"),
            "var/lib/apt/lists/mirror.example.net:8080_debian_dists_stable-backports_InRelease":
                release_file("stable-backports", "trixie-backports"),
        },
        d("""
            Types: deb-src
            URIs: http://mirror.example.net:8080/debian
            Suites: oldstable oldstable-updates
            Components: main

            Types: deb-src
            URIs: http://mirror.example.net:8080/debian-security
            Suites: oldstable-security
            Components: main
            """),
    ),
    (
        "the stable aliases while the installed release is stable, with a login in the mirror's address",
        {
            "etc/os-release": BOOKWORM,
            "etc/apt/sources.list.d/debian.sources": d(f"""
                Types: deb
                URIs: https://user:p%40ss@mirror.example.net/debian
                Suites: stable stable-updates
                Components: main
                Signed-By: {KEYRING}
                """),
            "var/lib/apt/lists/mirror.example.net_debian_dists_stable_InRelease": release_file("stable", "bookworm"),
            "var/lib/apt/lists/mirror.example.net_debian_dists_stable-updates_InRelease":
                release_file("stable-updates", "bookworm-updates"),
        },
        # The login is never printed (the file written keeps it).
        d(f"""
            Types: deb-src
            URIs: https://...@mirror.example.net/debian
            Suites: stable stable-updates
            Components: main
            Signed-By: {KEYRING}
            """),
    ),
]


def lay_out(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(content)


class DebSrcEntries(unittest.TestCase):
    def test_entries_follow_the_machines_own(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                lay_out(root, files)
                before = sorted(os.walk(root))
                run = subprocess.run([HELPER, "--root", root, "--print"], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, expected)
                self.assertEqual(sorted(os.walk(root)), before, "--print wrote a file")


    def test_logins_are_never_printed_nor_opened_up(self):
        # The written file is as readable as the least readable file a login
        # came from, and readable by everyone when no entry has one. It keeps
        # the login apt needs; neither what is said on writing it nor the
        # entries --print shows name any part of it.
        cases = [
            # name, the machine's files with their modes, the login, the new file's mode
            ("a login in a file only root reads",
             {"etc/apt/sources.list.d/private.list": ("deb http://debuser:se@cret@mirror.example.net/debian bookworm main\n", 0o600),
              "etc/apt/sources.list": ("deb http://other.example.net/debian bookworm-updates main\n", 0o644)},
             "debuser:se@cret", 0o600),
            ("a login without a scheme's slashes, in a file its group reads",
             {"etc/apt/sources.list": ("deb [trusted=yes] ftp://debuser:secret@mirror.example.net/debian bookworm main\n",
                                       0o640)},
             "debuser:secret", 0o640),
            ("an @ in the password of a deb822 entry",
             {"etc/apt/sources.list.d/debian.sources": (d("""
                 Types: deb
                 URIs: http://debuser:s3cr@t@mirror.example.net/debian
                 Suites: bookworm bookworm-updates
                 Components: main
                 """), 0o600)},
             "debuser:s3cr@t", 0o600),
            ("no login", {"etc/apt/sources.list": ("deb http://mirror.example.net/debian bookworm main\n", 0o600)},
             "", 0o644),
        ]
        for name, files, login, mode in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                lay_out(root, {"etc/os-release": BOOKWORM, **{p: c for p, (c, _) in files.items()}})
                for path, (_, m) in files.items():
                    os.chmod(os.path.join(root, path), m)
                shown = subprocess.run([HELPER, "--root", root, "--print"], capture_output=True, text=True)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                self.assertIn("mirror.example.net/debian", shown.stdout, "the mirror is not named")
                run = subprocess.run([HELPER, "--root", root], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("mirror.example.net/debian", run.stderr, "the mirror is not named")
                self.assertEqual(run.stdout, "")
                for said in (shown.stdout, shown.stderr, run.stderr):
                    for part in ("debuser", "secret", "cret", "s3cr", "cr@t"):
                        self.assertNotIn(part, said)
                if login:
                    self.assertIn("...@mirror.example.net/debian", shown.stdout)
                written = os.path.join(root, "etc/apt/sources.list.d/kestrelpass-deb-src.sources")
                self.assertEqual(stat.S_IMODE(os.stat(written).st_mode), mode)
                with open(written, encoding="utf-8") as f:
                    self.assertIn(f"{login}@mirror.example.net/debian" if login else "mirror.example.net", f.read())


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
