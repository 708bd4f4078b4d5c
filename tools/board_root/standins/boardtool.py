#!/usr/bin/python3
"""Stand-in for the board tools that keep state (sysconfig, fw_printenv,
fw_setenv) or answer something (ping, bmpconvert) on a simulated board root.

Installed under each tool's name in <root>/usr/process/stand-in/bin/; the
name it is run as picks the tool. Every call is appended to
<root>/usr/process/stand-in/calls.log. Nothing here touches the machine or
the network.
"""
import fcntl
import os
import sys
import time

BIN = os.path.dirname(os.path.abspath(sys.argv[0]))
STATE = os.path.dirname(BIN)          # <root>/usr/process/stand-in
NAME = os.path.basename(sys.argv[0])


def record():
    line = " ".join([NAME] + sys.argv[1:]).replace("\n", "\\n") + "\n"
    with open(os.path.join(STATE, "calls.log"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line)


class Store:
    """NAME=VALUE lines in one file, changed under a lock, rewritten whole."""

    def __init__(self, file_name):
        self.path = os.path.join(STATE, file_name)
        self.lock = open(self.path + ".lock", "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.items = {}
        try:
            with open(self.path) as f:
                for line in f:
                    line = line.rstrip("\n")
                    if "=" in line:
                        k, v = line.split("=", 1)
                        self.items[k] = v
        except FileNotFoundError:
            pass

    def save(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            for k, v in self.items.items():
                f.write("%s=%s\n" % (k, v))
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, self.path)


def valid(text):
    return "\n" not in text and "\r" not in text


def sysconfig(args):
    # A scripted answer stands for the store: tests reach the reader's edge
    # cases (line ends, lines the store itself refuses) through it.
    answer = scripted("sysconfig")
    if answer is not None:
        return answer
    store = Store("sysconfig.env")
    if len(args) == 2 and args[0] == "get":
        if args[1] in store.items:
            print(store.items[args[1]])
            return 0
        print("The variable was not found.")
        return 1
    if len(args) >= 2 and args[0] == "set":
        name, value = args[1], " ".join(args[2:])
        # "set NAME" with no value clears the variable to an empty text.
        if not name or "=" in name or not valid(name) or not valid(value):
            print("invalid variable")
            return 1
        store.items[name] = value
        store.save()
        return 0
    print("usage: sysconfig get NAME | set NAME [VALUE]")
    return 1


def scripted(name):
    """A scripted answer in answers/: <name>.out printed as it is, with the
    exit status in <name>.status (0 without it); None when there is none."""
    answers = os.path.join(STATE, "answers")
    try:
        with open(os.path.join(answers, name + ".out")) as f:
            sys.stdout.write(f.read())
    except FileNotFoundError:
        return None
    try:
        with open(os.path.join(answers, name + ".status")) as f:
            return int(f.read().strip() or 0)
    except (FileNotFoundError, ValueError):
        return 0


def stamp(what):
    line = "%s %d %d\n" % (what, os.getpid(), time.monotonic_ns())
    with open(os.path.join(STATE, "fw_setenv.stamps"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line)


def fw_setenv_slow(args, pause):
    """As the real tool does: read the whole block, change it, rewrite it
    whole, with no lock, so overlapping runs lose a change."""
    stamp("start")
    path = os.path.join(STATE, "fw_env")
    items = {}
    try:
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                if "=" in line:
                    k, v = line.split("=", 1)
                    items[k] = v
    except FileNotFoundError:
        pass
    time.sleep(pause)
    if len(args) == 1:
        items.pop(args[0], None)
    else:
        items[args[0]] = " ".join(args[1:])
    with open(path, "w") as f:
        for k, v in items.items():
            f.write("%s=%s\n" % (k, v))
    stamp("end")
    return 0


def fw_printenv(args):
    answer = scripted("fw_printenv")
    if answer is not None:
        return answer
    store = Store("fw_env")
    if not args:
        for k, v in store.items.items():
            print("%s=%s" % (k, v))
        return 0
    rc = 0
    for name in args:
        if name in store.items:
            print("%s=%s" % (name, store.items[name]))
        else:
            sys.stderr.write('## Error: "%s" not defined\n' % name)
            rc = 1
    return rc


def fw_setenv(args):
    if not args or not args[0] or "=" in args[0]:
        sys.stderr.write("usage: fw_setenv NAME [VALUE...]\n")
        return 1
    value = " ".join(args[1:])
    if not valid(args[0]) or not valid(value):
        return 1
    # Slow mode: fw_setenv.slow holds the pause in seconds.
    try:
        with open(os.path.join(STATE, "fw_setenv.slow")) as f:
            return fw_setenv_slow(args, float(f.read().strip() or 0))
    except (FileNotFoundError, ValueError):
        pass
    store = Store("fw_env")
    if len(args) == 1:
        store.items.pop(args[0], None)   # no value deletes the variable
    else:
        store.items[args[0]] = value
    store.save()
    return 0


def ping(args):
    # Exit status from ping.status: lines "<host> <status>", or one bare
    # "<status>" for every host; 0 when the file is absent.
    hosts = [a for a in args if not a.startswith("-")]
    host = hosts[-1] if hosts else ""
    status = 0
    try:
        with open(os.path.join(STATE, "ping.status")) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 1:
                    status = int(parts[0])
                elif len(parts) == 2 and parts[0] == host:
                    return int(parts[1])
    except (FileNotFoundError, ValueError):
        pass
    return status


def bmpconvert(args):
    # The real converter rewrites the picture in place; leaving it as it is
    # keeps the file usable for the copies that follow.
    return 0 if args and os.path.isfile(args[0]) else 1


TOOLS = {"sysconfig": sysconfig, "fw_printenv": fw_printenv,
         "fw_setenv": fw_setenv, "ping": ping, "bmpconvert": bmpconvert}

if __name__ == "__main__":
    record()
    tool = TOOLS.get(NAME)
    sys.exit(tool(sys.argv[1:]) if tool else 0)
