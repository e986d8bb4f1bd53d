"""Helpers for tests of the real desktop: a private session (temporary HOME and
XDG folders, its own D-Bus), an Xvfb display, processes whose output is read
line by line, and X window queries and close requests.

Standard library only (Debian's python3).
"""

import ctypes
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

INNER = "VEDE_PRIVATE_SESSION"
HERE = os.path.dirname(os.path.abspath(__file__))
# How long a wait for something that should come goes on before it fails. A
# wait ends as soon as its condition holds, so this only has to be long
# enough for a loaded machine or a first start with cold caches (fonts,
# WebKit, the accessibility bus); the test itself never waits it out.
PATIENCE = 120.0


def wait_until(what, test, timeout=PATIENCE, every=0.05):
    """test()'s first true value, polled until `timeout` seconds have passed."""
    deadline = time.time() + timeout
    while True:
        got = test()
        if got:
            return got
        if time.time() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(every)


def _short(line, limit=300):
    text = repr(line)
    return text if len(text) <= limit else text[:limit] + f"... ({len(text)} characters)"


def enter_private_session(extra_dirs=()):
    """Re-runs this script inside dbus-run-session with HOME and the XDG
    folders in a fresh temporary folder; returns that folder once inside."""
    if os.environ.get(INNER):
        return os.environ[INNER]
    root = tempfile.mkdtemp(prefix="vede-gui.")
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"):
        env.pop(var, None)
    folders = {"HOME": "home", "XDG_CONFIG_HOME": "home/.config", "XDG_CACHE_HOME": "cache",
               "XDG_DATA_HOME": "data", "XDG_RUNTIME_DIR": "run"}
    for var, sub in folders.items():
        path = os.path.join(root, sub)
        os.makedirs(path, exist_ok=True)
        env[var] = path
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    for sub in extra_dirs:
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    env[INNER] = root
    try:
        code = subprocess.call(["dbus-run-session", "--", sys.executable] + sys.argv, env=env)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(code)


class Xvfb:
    """An X server on a free display, for the life of the test."""

    def __init__(self, width=1280, height=1024):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.time() + PATIENCE
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)


class Process:
    """A started program whose output lines are collected as they come."""

    def __init__(self, argv, env=None, cwd=None, json_lines=False, stdin=False):
        self.json_lines = json_lines
        self.lines = []
        self.last_line_at = time.time()
        self._new = threading.Condition()
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr), daemon=True).start()

    def _read(self, stream, into):
        for line in stream:
            line = line.rstrip("\n")
            if into is self.lines and self.json_lines:
                try:
                    line = json.loads(line)
                except ValueError:
                    line = {"unparsed": line}
            with self._new:
                into.append(line)
                self.last_line_at = time.time()
                self._new.notify_all()

    def wait_for(self, match, timeout=PATIENCE, what="a line", after=0, quiet=None):
        """The first collected line (from index `after` on) for which
        match(line) is true. Fails once `timeout` seconds have passed, once
        the process has ended without it, or (with `quiet`) once the process
        has printed nothing for `quiet` seconds: for long work that reports
        its progress."""
        deadline = time.time() + timeout
        checked = after
        with self._new:
            while True:
                for line in self.lines[checked:]:
                    try:
                        if match(line):
                            return line
                    except (KeyError, TypeError, AttributeError, IndexError):
                        pass
                checked = max(checked, len(self.lines))
                if self.proc.poll() is not None:
                    deadline = min(deadline, time.time() + 0.3)  # the last lines still coming
                now = time.time()
                left = deadline - now
                stalled = quiet is not None and now - self.last_line_at > quiet
                if left <= 0 or stalled:
                    why = (f"nothing printed for {quiet:.0f} s" if stalled and left > 0 else
                           "ended" if self.proc.poll() is not None else f"{timeout:.0f} s passed")
                    raise AssertionError(
                        f"timed out waiting for {what} ({why}); output: "
                        f"[{', '.join(_short(l) for l in self.lines[-20:])}]"
                        f"; errors: [{', '.join(_short(l) for l in self.stderr[-10:])}]")
                self._new.wait(min(left, 0.05))

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        return self.proc.wait(timeout)

    def kill(self):
        if self.alive():
            self.proc.kill()
            # A killed process still has to be scheduled to end: seconds on a
            # loaded machine.
            self.proc.wait(PATIENCE)


def start_site(build, key):
    """The end-to-end test site (e2e_site_server of the build), taking `key`
    as the upload key it accepts."""
    return Process([os.path.join(build, "e2e_site_server")], json_lines=True, stdin=True,
                   env=dict(os.environ, VEDE_E2E_KEY=key))


def site_base(site):
    """The test site's base address, once it has printed it."""
    return site.wait_for(lambda l: "base" in l, what="the test site")["base"]


def start_tray_host():
    """The test tray host (sni_host.py); wait for its "watcher" line before
    starting the program."""
    return Process([sys.executable, os.path.join(HERE, "sni_host.py")], json_lines=True,
                   stdin=True)


def start_beside_tray_host(command, env, host):
    """The program, started once the test tray host's watcher is up; returns
    once its tray item is registered (the program is ended if that fails)."""
    host.wait_for(lambda l: l.get("watcher"), what="the tray host")
    program = Process(command, env=env)
    try:
        host.wait_for(lambda l: "item" in l, what="the tray item")
    except BaseException:
        program.kill()
        raise
    return program


def descendants(pid):
    """The process and every process below it: {pid: command line}."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        children.setdefault(parent, []).append((int(entry), cmd))
    found, todo = {}, [pid]
    while todo:
        p = todo.pop()
        for child, cmd in children.get(p, []):
            found[child] = cmd
            todo.append(child)
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            found[pid] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        pass
    return found


def memory_kib(pids):
    """PSS, private and anonymous memory of these processes together, in KiB.
    PSS and private also depend on which other processes (another test's web
    process) map the same libraries at that moment; anonymous memory (heaps,
    the collector's) does not."""
    totals = {"Pss": 0, "Private_Clean": 0, "Private_Dirty": 0, "Anonymous": 0}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    name, _, rest = line.partition(":")
                    if name in totals:
                        totals[name] += int(rest.split()[0])
        except OSError:
            pass
    return totals["Pss"], totals["Private_Clean"] + totals["Private_Dirty"], totals["Anonymous"]


def settled_low(read, margin=0, quiet=5.0, timeout=PATIENCE, every=0.25):
    """The lowest value read() gives, sampled until it has not fallen by more
    than `margin` for `quiet` seconds (or `timeout` has passed): a process's
    memory once its garbage collector and allocator have given back what
    they will, which on a loaded machine they do late."""
    low = mark = read()
    mark_at = started = time.time()
    while time.time() - mark_at < quiet and time.time() - started < timeout:
        time.sleep(every)
        value = read()
        low = min(low, value)
        if value < mark - margin:
            mark, mark_at = value, time.time()
    return low


_TREE_LINE = re.compile(
    r'^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)')


def toplevels(title):
    """X toplevel windows with this exact title: (id, width, height, x, y)."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        m = _TREE_LINE.match(line)
        if m and m.group(2) == title:
            found.append((m.group(1), int(m.group(3)), int(m.group(4)), int(m.group(7)),
                          int(m.group(8))))
    return found


def mapped_windows(title):
    """The mapped toplevel windows with this exact title."""
    return [w for w in toplevels(title) if window_info(w[0])["mapped"]]


def find_window(title, timeout=PATIENCE):
    """The mapped window of that title. (GDK also keeps a hidden leader window
    of the same name, and a new window is briefly an unmapped stand-in.)"""
    deadline = time.time() + timeout
    while True:
        found = mapped_windows(title)
        if found:
            return found[0]
        if time.time() > deadline:
            raise AssertionError(f"no mapped window titled {title!r}: {toplevels(title)}")
        time.sleep(0.05)


def window_info(window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True).stdout
    info = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("width", "Width"), ("height", "Height")):
        m = re.search(rf"^\s*{label}:\s*(-?\d+)", out, re.M)
        info[key] = int(m.group(1)) if m else None
    m = re.search(r"Map State:\s*(\w+)", out)
    info["mapped"] = bool(m) and m.group(1) == "IsViewable"
    return info


def wait_mapped(window_id, mapped=True, timeout=PATIENCE):
    deadline = time.time() + timeout
    while window_info(window_id)["mapped"] != mapped:
        if time.time() > deadline:
            raise AssertionError(f"window {window_id} is {'not ' if mapped else ''}mapped")
        time.sleep(0.05)


def xprop(window_id, name):
    return subprocess.run(["xprop", "-id", window_id, name], capture_output=True,
                          text=True).stdout


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window_id):
    """Asks the window to close as a window manager does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window_id, 16)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(window_id, 16), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class Checks:
    """Collects failed checks so one run reports all of them."""

    def __init__(self):
        self.failed = []

    def equal(self, what, got, want):
        if got != want:
            self.failed.append(f"{what}: got {got!r}, want {want!r}")

    def true(self, what, cond, detail=""):
        if not cond:
            self.failed.append(f"{what} {detail}".rstrip())

    def finish(self, name):
        if self.failed:
            print(f"{name}: {len(self.failed)} check(s) failed:")
            for line in self.failed:
                print("  - " + line)
            sys.exit(1)
        print(f"{name}: all checks passed")
