"""Mounts that only a process the test starts can see.

Inside `private_mounts()` the calling thread is in a mount namespace of its
own, a copy of the machine's with every mount made private, so nothing
mounted there reaches the machine. Processes started inside the block keep
that namespace after it; the thread goes back to the one it came from. The
test reaches such a process's view of a path through `seen_by(pid, path)`.
The namespace ends with the last process in it, its mounts with it.
"""
import contextlib
import ctypes
import os

CLONE_NEWNS = 0x00020000
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_REC = 0x4000
MS_PRIVATE = 0x40000

_libc = ctypes.CDLL(None, use_errno=True)


def _check(ret, what):
    if ret != 0:
        err = ctypes.get_errno()
        raise OSError(err, "%s: %s" % (what, os.strerror(err)))


@contextlib.contextmanager
def private_mounts():
    """Yields None inside a private mount namespace, or why none could be
    made (the thread then stays where it was)."""
    old = os.open("/proc/thread-self/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)
    cwd = os.getcwd()
    try:
        if _libc.unshare(CLONE_NEWNS) != 0:
            yield "unshare(CLONE_NEWNS): %s" % os.strerror(ctypes.get_errno())
            return
        try:
            _check(_libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "mount --make-rprivate /")
            yield None
        finally:
            _check(_libc.setns(old, CLONE_NEWNS), "setns back")
            os.chdir(cwd)
    finally:
        os.close(old)


def tmpfs(path, size):
    """A tmpfs of size bytes over path, in the current mount namespace."""
    _check(_libc.mount(b"tmpfs", path.encode(), b"tmpfs", MS_NOSUID | MS_NODEV,
                       ("size=%d,mode=755" % size).encode()), "mount tmpfs on %s" % path)


def seen_by(pid, path):
    """path as process pid sees it in its mount namespace."""
    return "/proc/%d/root/%s" % (pid, path.lstrip("/"))
