"""Keeps logins out of what the set-up scripts print.

A proxy or registry address may carry a user name and password, written
with a scheme (http://user:pass@proxy:3128) or without one
(user:pass@proxy:3128, which curl and apt accept), and a password may
itself hold an "@". Everything before the last "@" of the address is the
login, and is shown as "...". A program may also quote a part of a login
alone (npm names the user half of a proxy written without a scheme as its
"protocol"): the password and the user name are hidden on their own too.
"""

import re
import urllib.parse

_SCHEME = r"[A-Za-z][A-Za-z0-9+.-]*://"


def hide(value):
    """One address, with its login (if any) replaced by "..."."""
    m = re.match(f"^({_SCHEME})?(.*)$", value, re.S)
    scheme, rest = m.group(1) or "", m.group(2)
    if "@" not in rest:
        return value
    return scheme + "...@" + rest.rpartition("@")[2]


def login_of(value):
    """The login part of one address ("" when it has none)."""
    m = re.match(f"^({_SCHEME})?(.*)$", value or "", re.S)
    rest = m.group(2)
    return rest.rpartition("@")[0] if "@" in rest else ""


def secrets_of(values):
    """The strings to hide wherever they appear: the login of each address,
    its password alone, each as written and percent-decoded and -encoded."""
    found = set()
    for value in values:
        login = login_of(value)
        if not login:
            continue
        password = login.partition(":")[2]
        for part in (login, password):
            if len(part) < 3:
                # A one- or two-letter password would hide the same letters
                # everywhere in the text; its login is hidden whole below.
                continue
            found |= {part, urllib.parse.unquote(part), urllib.parse.quote(part, safe="")}
    return sorted((s for s in found if s), key=len, reverse=True)


def users_of(values):
    """The user names of the logins of `values`, as written and
    percent-decoded. They are hidden only where they stand as a word of
    their own, so that a short name does not take letters out of others."""
    found = set()
    for value in values:
        user = login_of(value).partition(":")[0]
        if len(user) >= 3:
            found |= {user, urllib.parse.unquote(user)}
    return sorted(found, key=len, reverse=True)


def hide_in_text(text, values=()):
    """A text (a program's log) with the login of every address in it hidden:
    addresses with a scheme by their form, and the logins of `values` (the
    addresses the program was given) wherever they appear, in any form."""
    for secret in secrets_of(values):
        text = text.replace(secret, "...")
    for user in users_of(values):
        # A full stop after the name may end a sentence.
        text = re.sub(f"(?<![\\w.%+-]){re.escape(user)}(?![\\w%+-]|\\.[\\w%+-])", "...", text)
    # scheme://login@host: the login runs to the last "@" before the host's
    # end (a space, a quote or a slash).
    return re.sub(f"({_SCHEME})[^\\s/\"'<>]*@", r"\1...@", text)
