"""npm's registry and proxy settings, read as npm reads them, for the
set-up scripts that fetch from the npm registry or explain npm's failures.

npm takes its settings from npm_config_* in the environment, then the user's
~/.npmrc (or the file npm_config_userconfig names), then the global npmrc.
A registry or proxy address may carry a login (http://user:pass@host/), and
its password may itself hold an "@": the login runs to the last "@" before
the host. npm will not tell such a setting (`npm config get registry`
refuses a protected value), so these are read from the files themselves.
"""

import base64
import os
import re
import urllib.parse

PUBLIC_REGISTRY = "https://registry.npmjs.org/"
PROXY_VARIABLES = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy")
_SCHEME = re.compile(r"^([A-Za-z][A-Za-z0-9+.-]*:)//")


def read_npmrc(path):
    """The settings of one npmrc file (ini lines, "${VAR}" taken from the
    environment), or {} when there is none."""
    settings = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return settings
    expand = lambda text: re.sub(r"\$\{([^}]+)\}", lambda m: os.environ.get(m.group(1), ""), text)
    for line in lines:
        line = line.strip()
        if not line or line[0] in "#;" or "=" not in line:
            continue
        key, _, value = line.partition("=")
        value = value.strip()
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        settings[expand(key.strip()).lower()] = expand(value)
    return settings


def settings():
    """npm's settings by precedence: the environment's npm_config_* (any
    case), then the user's file, then the global one."""
    env = {k[len("npm_config_"):].lower(): v for k, v in os.environ.items()
           if k.lower().startswith("npm_config_") and v}
    user = env.get("userconfig") or os.path.join(os.path.expanduser("~"), ".npmrc")
    layers = [env, read_npmrc(user)]
    if env.get("globalconfig"):
        layers.append(read_npmrc(env["globalconfig"]))
    else:
        # Debian's npm reads /etc/npmrc; npm built with the prefix /usr reads
        # /usr/etc/npmrc.
        layers += [read_npmrc("/etc/npmrc"), read_npmrc("/usr/etc/npmrc")]
    merged = {}
    for layer in reversed(layers):
        merged.update(layer)
    # npm spells each setting with dashes; the environment may use "_".
    return {k.replace("_", "-") if not k.startswith("//") else k: v for k, v in merged.items()}


def registry(package=""):
    """The registry npm would ask for `package`: its scope's own, else the
    one set, else the public one; with its login, if it has one."""
    found = settings()
    scope = package.split("/")[0] if package.startswith("@") else ""
    chosen = (scope and found.get(f"{scope.lower()}:registry")) or found.get("registry") or PUBLIC_REGISTRY
    return chosen.rstrip("/") + "/"


def env_proxy():
    """The proxy the environment names (HTTPS_PROXY first), or ""."""
    return next((os.environ[v] for v in PROXY_VARIABLES if os.environ.get(v)), "")


def proxy(url=""):
    """The proxy npm would go through for `url` (the registry's by default;
    "" for none): for HTTPS its https-proxy setting, whose default is the
    environment's, then its proxy setting; for HTTP its proxy setting, whose
    default is HTTP_PROXY."""
    found = settings()
    if (url or registry()).startswith("http:"):
        return found.get("proxy") or os.environ.get("HTTP_PROXY") or os.environ.get("http_proxy") or ""
    return found.get("https-proxy") or env_proxy() or found.get("proxy") or ""


def without_login(url):
    """`url` without its login, and the login's user and password as they
    are meant (percent-escapes decoded): (url, user, password). The login
    runs to the last "@" before the host, so a password may hold "@"."""
    m = _SCHEME.match(url)
    if not m:
        return url, "", ""
    rest = url[m.end():]
    end = len(rest)
    for stop in "/?#":
        if stop in rest:
            end = min(end, rest.index(stop))
    authority, tail = rest[:end], rest[end:]
    if "@" not in authority:
        return url, "", ""
    login, _, host = authority.rpartition("@")
    user, _, password = login.partition(":")
    return m.group(0) + host + tail, urllib.parse.unquote(user), urllib.parse.unquote(password)


def basic_auth(user, password):
    """The Authorization header's value for a login (HTTP basic
    authentication)."""
    return "Basic " + base64.b64encode(f"{user}:{password}".encode("utf-8")).decode("ascii")
