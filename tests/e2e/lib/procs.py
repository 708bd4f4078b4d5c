"""Starting, watching and stopping the simulator and the service."""
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SIM = os.path.join(REPO, "tools", "sdk_sim", "sdk_sim.py")
LAYOUT = os.path.join(REPO, "tools", "board_root", "layout.sh")
PYTHON = "/usr/bin/python3"

# Folders of a board root, for when the layout script is not there.
BOARD_DIRS = ("tmp", "userdata/iot/conf", "userdata/iot/file", "userdata/iot/edid",
              "usr/process/etc/sdk_config/device", "usr/process/etc/sdk_config/autotest",
              "usr/process/etc/pexol7100/default", "usr/process/etc/iot/irdb",
              "usr/process/oem", "usr/bin")


def layout_board_root(root):
    if os.path.exists(LAYOUT):
        subprocess.run(["bash", LAYOUT, root], check=True, stdout=subprocess.DEVNULL)
    else:
        for d in BOARD_DIRS:
            os.makedirs(os.path.join(root, d), exist_ok=True)
    os.makedirs(os.path.join(root, "tmp"), exist_ok=True)


class Proc:
    def __init__(self, name, argv, log_path, env=None):
        self.name = name
        self.argv = argv
        self.log_path = log_path
        self.logf = open(log_path, "ab")
        self.p = subprocess.Popen(argv, stdout=self.logf, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, env=env, start_new_session=True)

    @property
    def pid(self):
        return self.p.pid

    def alive(self):
        return self.p.poll() is None

    def stop(self, grace=10.0):
        """SIGTERM, then SIGKILL after grace seconds; returns the exit status."""
        if self.alive():
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(grace)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.logf.close()
        return self.p.returncode

    def tail(self, lines=40):
        return tail(self.log_path, lines)


def tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return "(%s)" % e
    return "\n".join(data.decode("utf-8", "replace").splitlines()[-lines:])


def wait_until(cond, timeout, what, proc=None, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return
        if proc is not None and not proc.alive():
            raise RuntimeError("%s ended (status %s) before %s; log %s:\n%s" %
                               (proc.name, proc.p.returncode, what, proc.log_path, proc.tail()))
        time.sleep(step)
    raise RuntimeError("timed out waiting for %s" % what +
                       ("; log %s:\n%s" % (proc.log_path, proc.tail()) if proc else ""))


def unix_accepts(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


def tcp_accepts(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def http_answers(port, path="/quelm/v1/"):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=2):
            return True
    except urllib.error.HTTPError:
        return True
    except (OSError, ValueError):
        return False


def start_sim(root, log_path, proto_py=None, extra=()):
    argv = [PYTHON, SIM, "--root", root]
    if proto_py:
        argv += ["--proto-py", proto_py]
    argv += list(extra)
    p = Proc("sdk_sim", argv, log_path)
    ctl = os.path.join(root, "tmp", "sdk_sim.ctl")
    wait_until(lambda: unix_accepts(ctl), 15, "the simulator's control socket", p)
    return p


SERVICE_LOG = "/userdata/log/ctrlhub.log"


def wait_init_done(service, timeout=60):
    """Waits until the service has finished start-up (its "init done" line):
    HTTP answers earlier, while the output hold of start-up is still on."""
    path = service.path(SERVICE_LOG)

    def done():
        try:
            with open(path, "rb") as f:
                return b"init done" in f.read()
        except OSError:
            return False

    wait_until(done, timeout, "the end of start-up", service.proc)
    return service
