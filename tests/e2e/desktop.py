"""A private X desktop, the stand-in service and the program, driven from outside.

Everything started here runs in its own process group and is ended by
Session.close(), which also runs when the test fails or is interrupted.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.request


class StepFailed(Exception):
    pass


def _die_with_parent():
    # Runs in the child before exec: should the test itself be killed (a CI
    # timeout), the kernel ends what it started instead of leaving it behind.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def wait_for(what, predicate, timeout=20.0, interval=0.2):
    """Polls predicate until it returns something true; fails with `what`."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise StepFailed("timed out waiting for " + what)
        time.sleep(interval)


class Session:
    def __init__(self, bin_dir, shots_dir):
        self.bin_dir = os.path.abspath(bin_dir)
        self.shots_dir = os.path.abspath(shots_dir)
        os.makedirs(self.shots_dir, exist_ok=True)
        # Only this run's screens stay in the folder.
        for old in os.listdir(self.shots_dir):
            if old.endswith(".png"):
                os.remove(os.path.join(self.shots_dir, old))
        self.root = tempfile.mkdtemp(prefix="lumafinch-e2e-")
        self.procs = []  # (name, Popen), ended in reverse order
        self.shot_count = 0
        self.display = None
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGALRM):
            signal.signal(sig, self._on_signal)

    def _on_signal(self, signum, _frame):
        if signum == signal.SIGALRM:
            raise StepFailed("the run took longer than its time limit")
        self.close()
        raise SystemExit(128 + signum)

    # ---------------------------------------------------------- processes

    def spawn(self, name, argv, env=None, stdout=None):
        log = open(os.path.join(self.root, name + ".log"), "ab")
        proc = subprocess.Popen(argv, env=env, stdout=stdout or log, stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True,
                                preexec_fn=_die_with_parent)
        self.procs.append((name, proc))
        return proc

    def log_text(self, name):
        try:
            with open(os.path.join(self.root, name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def close(self):
        # Whole process groups: the browser's helper processes go too.
        for _name, proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for _name, proc in reversed(self.procs):
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(timeout=5)
            # Leftovers of a group whose leader already ended.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        self.procs = []
        if os.environ.get("E2E_KEEP") != "1":
            shutil.rmtree(self.root, ignore_errors=True)

    # ------------------------------------------------------------ desktop

    def start_desktop(self, width=1280, height=1024):
        read_fd, write_fd = os.pipe()
        log = open(os.path.join(self.root, "xvfb.log"), "ab")
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % (width, height), "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=log, stderr=log, stdin=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_die_with_parent)
        self.procs.append(("xvfb", proc))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise StepFailed("Xvfb did not start: " + self.log_text("xvfb"))
        self.display = ":" + number
        # A window manager, as on any desktop: it activates windows and gives
        # them the keyboard.
        self.spawn("openbox", ["openbox", "--sm-disable"], env=self.x_env())
        wait_for("the window manager", lambda: self._x(["xprop", "-root",
                 "_NET_SUPPORTING_WM_CHECK"], check=False).find("window id") >= 0, 10)
        self.start_keyring()

    def start_keyring(self):
        """An unlocked keyring on this run's bus, before the program needs one: the
        bus would otherwise start one on demand, which opens a prompt window for a
        new keyring's password over the program."""
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            return
        home = os.path.join(self.root, "keyring-home")
        runtime = os.path.join(self.root, "keyring-run")
        os.makedirs(os.path.join(home, ".local", "share"), exist_ok=True)
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_RUNTIME_DIR=runtime)
        log = open(os.path.join(self.root, "keyring.log"), "ab")
        proc = subprocess.Popen(
            ["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
            env=env, stdin=subprocess.PIPE, stdout=log, stderr=log, start_new_session=True,
            preexec_fn=_die_with_parent)
        self.procs.append(("keyring", proc))
        proc.stdin.write(b"e2e")
        proc.stdin.close()
        wait_for("the keyring", lambda: b"true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
             "string:org.freedesktop.secrets"], capture_output=True).stdout, 10)

    def x_env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _x(self, argv, check=True):
        r = subprocess.run(argv, env=self.x_env(), capture_output=True, text=True, timeout=30)
        if check and r.returncode != 0:
            raise StepFailed("%s failed: %s" % (" ".join(argv), r.stderr.strip()))
        return r.stdout

    def xdo(self, *args, check=True):
        return self._x(["xdotool"] + [str(a) for a in args], check=check)

    # ------------------------------------------------------------ windows

    def windows(self, title_regex):
        out = self.xdo("search", "--onlyvisible", "--name", title_regex, check=False)
        return [int(w) for w in out.split()]

    def window(self, title_regex, timeout=20.0, steady=1.0):
        """The visible window whose title matches, once it has stayed the same
        window for `steady` seconds (a window may be replaced while it opens)."""
        seen = {"id": None, "since": 0.0}

        def settled():
            found = self.windows(title_regex)
            now = time.monotonic()
            if not found:
                seen["id"] = None
                return None
            if found[-1] != seen["id"]:
                seen["id"], seen["since"] = found[-1], now
            return found[-1] if now - seen["since"] >= steady else None

        return wait_for("a window named /%s/" % title_regex, settled, timeout)

    def window_gone(self, title_regex, timeout=20.0):
        wait_for("window /%s/ to close" % title_regex,
                 lambda: not self.windows(title_regex), timeout)

    def window_gone_id(self, wid, timeout=20.0):
        wait_for("window %d to close" % wid,
                 lambda: wid not in self.windows("."), timeout)

    def title(self, wid):
        return self.xdo("getwindowname", wid, check=False).strip()

    def geometry(self, wid):
        # xwininfo's absolute corner is the client area's, frame or not.
        out = self._x(["xwininfo", "-id", str(wid)])
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def activate(self, wid):
        self.xdo("windowactivate", "--sync", wid, check=False)
        wait_for("window %d to take the keyboard" % wid,
                 lambda: self.xdo("getactivewindow", check=False).strip() == str(wid), 10)

    def click(self, wid, x, y, button=1, settle=0.4):
        """Clicks at (x, y) inside the window's client area."""
        wx, wy, _w, _h = self.geometry(wid)
        self.xdo("mousemove", "--sync", wx + x, wy + y)
        time.sleep(0.1)
        self.xdo("click", button)
        time.sleep(settle)

    def type(self, text, settle=0.3):
        self.xdo("type", "--delay", 15, "--", text)
        time.sleep(settle)

    def key(self, *keys, settle=0.3):
        self.xdo("key", "--delay", 40, *keys)
        time.sleep(settle)

    def shot(self, name):
        """Saves the whole screen as NN-name.png in the shots folder."""
        self.shot_count += 1
        path = os.path.join(self.shots_dir, "%02d-%s.png" % (self.shot_count, name))
        self._x(["import", "-window", "root", path])
        return path

    def pixel(self, x, y):
        """The colour at a screen point, as (r, g, b)."""
        out = self._x(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y),
                       "-depth", "8", "txt:-"])
        m = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(v) for v in m.groups())


class Sandbox:
    """The stand-in service, with its control addresses."""

    def __init__(self, session, settings_path):
        self.data = os.path.join(session.root, "service")
        os.makedirs(self.data)
        out_path = os.path.join(session.root, "sandbox.out")
        with open(out_path, "wb") as out:
            self.proc = session.spawn(
                "sandbox", [os.path.join(session.bin_dir, "lumafinch-sandbox"), "--port", "0",
                            "--data", self.data, "--settings", settings_path], stdout=out)
        self.base = wait_for("the sandbox's address",
                             lambda: open(out_path).readline().strip(), 20)

    def secret(self):
        """The run's secret, which the control and record addresses want."""
        with open(os.path.join(self.data, "secret")) as f:
            return f.read().strip()

    def get(self, path):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        request = urllib.request.Request(self.base + path.lstrip("/"),
                                         headers={"X-Sandbox-Secret": self.secret()})
        with opener.open(request, timeout=20) as r:
            return r.read()

    def state(self):
        return json.loads(self.get("_sandbox/state"))

    def fail(self, method, mode, count=1):
        self.get("_sandbox/fail?method=%s&mode=%s&count=%d" % (method, mode, count))

    def throttle(self, bps):
        self.get("_sandbox/throttle?bps=%d" % bps)

    def reset(self):
        self.get("_sandbox/reset")

    def stored(self, name):
        with open(os.path.join(self.data, "files", name), "rb") as f:
            return f.read()


class Program:
    """The program's environment: a private home and XDG folders. With
    `accessible`, the program shows itself in the accessibility tree on this
    process's session bus (which must be a private one), web pages included."""

    def __init__(self, session, accessible=False):
        self.session = session
        home = os.path.join(session.root, "home")
        self.env = session.x_env()
        for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                         ("XDG_CONFIG_HOME", "home/.config"), ("XDG_CACHE_HOME", "home/.cache"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            path = os.path.join(session.root, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            os.chmod(path, 0o700)
            self.env[key] = path
        self.env.update({
            "QT_QPA_PLATFORM": "xcb",
            # Run as root in CI: the browser refuses to start with its sandbox.
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "LUMAFINCH_ALLUSERS_DIR": os.path.join(session.root, "allusers"),
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
            "no_proxy": "127.0.0.1,localhost,::1", "NO_PROXY": "127.0.0.1,localhost,::1",
        })
        for key in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                    "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(key, None)
        if accessible:
            self.env.update({
                "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QTWEBENGINE_CHROMIUM_FLAGS": "--force-renderer-accessibility",
            })
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "LumafinchForFacebook")
        os.makedirs(self.data, exist_ok=True)
        # The per-user data folder even where the machine-wide one is writeable.
        with open(os.path.join(self.data, "UserFlag.ini"), "w") as f:
            f.write("[Flag]\nAllUsers=0\n")
        self.settings = os.path.join(self.data, "setting.dat")
        self.binary = os.path.join(session.bin_dir, "lumafinch")
        self.proc = None

    def start(self, *args):
        self.proc = self.session.spawn("lumafinch", [self.binary] + list(args), env=self.env)
        return self.proc

    def run_second(self, *args, timeout=30):
        """A second start (for example "pic" with files): it hands over and ends."""
        r = subprocess.run([self.binary] + list(args), env=self.env, capture_output=True,
                           timeout=timeout, start_new_session=True)
        return r.returncode

    def alive(self):
        return self.proc is not None and self.proc.poll() is None
