#!/usr/bin/env python3
"""scripts/deb-src: the deb-src entries it writes for sample apt set-ups.

Each case lays out an etc/apt folder (and an os-release) in a temporary root,
runs the helper with --root and --print, and compares its output with the
entries apt should be given.
"""

import os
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
]


class DebSrcEntries(unittest.TestCase):
    def test_entries_follow_the_machines_own(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for path, content in files.items():
                    full = os.path.join(root, path)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w", encoding="utf-8") as f:
                        f.write(content)
                before = sorted(os.walk(root))
                run = subprocess.run([HELPER, "--root", root, "--print"], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, expected)
                self.assertEqual(sorted(os.walk(root)), before, "--print wrote a file")


if __name__ == "__main__":
    sys.exit(unittest.main(verbosity=2))
