import os, sys, stat
root, out = sys.argv[1], sys.argv[2]
def hdr(name, mode, size, ino, nlink=1):
    name = name.encode() + b"\0"
    h = b"070701" + b"".join(b"%08X" % v for v in (ino, mode, 0, 0, nlink, 0, size, 0, 0, 0, 0, len(name), 0))
    s = h + name
    s += b"\0" * ((4 - len(s) % 4) % 4)
    return s
data = bytearray(); ino = 1
for d, dirs, files in os.walk(root):
    dirs.sort()
    for n in sorted(dirs) + sorted(files):
        p = os.path.join(d, n); rel = os.path.relpath(p, root); st = os.lstat(p)
        if stat.S_ISLNK(st.st_mode):
            body = os.readlink(p).encode()
        elif stat.S_ISREG(st.st_mode):
            body = open(p, "rb").read()
        else:
            body = b""
        data += hdr(rel, st.st_mode, len(body), ino); ino += 1
        data += body + b"\0" * ((4 - len(body) % 4) % 4)
data += hdr("TRAILER!!!", 0, 0, 0)
open(out, "wb").write(bytes(data))
