"""The commands of a shipped systemd unit, as systemd would run them, for tests that start the
program without systemd: continuation lines joined, ${VAR} and $VAR replaced from the given
environment ($$ is a dollar), %d (the credentials directory) replaced, the command line split as
systemd splits it (shell-like quoting). Flags of the form -name=value can then be rewritten by
name, so that only addresses and paths differ from what the unit runs."""
import os
import re
import shlex

DEPLOY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy")


def unit_values(path, key):
    """Every value of `key` in the unit file, in order (a key may repeat, e.g. ExecStartPre)."""
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    return [m.group(1).strip() for m in re.finditer(r"^%s=(.*)$" % re.escape(key), text, re.M)]


def expand(word, env, credentials):
    """systemd's substitution in one word of a command line."""
    word = word.replace("%d", credentials)
    word = re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}|\$([A-Za-z_][A-Za-z0-9_]*)|\$\$",
                  lambda m: "$" if m.group(0) == "$$" else env.get(m.group(1) or m.group(2), ""), word)
    return word


def command(path, key, env, credentials="", index=0):
    """The key's index-th command line (ExecStart, ExecStartPre, ...), words expanded."""
    return [expand(w, env, credentials) for w in shlex.split(unit_values(path, key)[index])]


def rewrite_flags(words, substitutes):
    """Replaces the values of flags given as -name=value; every name must be there."""
    left = dict(substitutes)
    out = []
    for word in words:
        name = word.split("=", 1)[0]
        if name in left and "=" in word:
            out.append("%s=%s" % (name, left.pop(name)))
        else:
            out.append(word)
    assert not left, "the unit no longer sets %s" % sorted(left)
    return out


def flag(words, name):
    """The value of -name=value in a command line (the last one given)."""
    values = [w.split("=", 1)[1] for w in words if w.startswith(name + "=")]
    assert values, "no %s in %s" % (name, words)
    return values[-1]
