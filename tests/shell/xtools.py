"""Small helpers over the X display for the window tests: a virtual display
with a tray, finding windows by title, closing one the way a window
manager's close button does (WM_DELETE_WINDOW), screenshots, and a minimal
DevTools client to read and drive the page in the web view."""

import base64
import ctypes
import json
import os
import re
import socket
import struct
import subprocess
import time
import urllib.request


def start_display(env, tray=True):
    """Starts Xvfb on a free display number and, unless told not to, a tray
    (trayer) on it."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    display = ":" + number.decode().strip()
    env["DISPLAY"] = display
    if not tray:
        return display, [xvfb]
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                             "--height", "32", "--SetDockType", "true", "--transparent", "false"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return display, [tray, xvfb]


def find_window(env, title, timeout=60.0):
    """The id of the top-level window with exactly this title, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True).stdout
        for line in out.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)":', line)
            if m and m.group(2) == title:
                return int(m.group(1), 16)
        time.sleep(0.2)
    return None


def window_info(env, wid):
    out = subprocess.run(["xwininfo", "-id", hex(wid)], env=env, capture_output=True, text=True).stdout
    info = {}
    for key, pat in [("x", r"Absolute upper-left X:\s+(-?\d+)"), ("y", r"Absolute upper-left Y:\s+(-?\d+)"),
                     ("width", r"Width:\s+(\d+)"), ("height", r"Height:\s+(\d+)"),
                     ("state", r"Map State:\s+(\w+)")]:
        m = re.search(pat, out)
        info[key] = (m.group(1) if key == "state" else int(m.group(1))) if m else None
    return info


def wait_state(env, wid, state, timeout=30.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if window_info(env, wid)["state"] == state:
            return True
        time.sleep(0.1)
    return False


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(env, wid):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(env["DISPLAY"].encode())
    assert dpy, "cannot open the display"
    ev = _Event()
    ev.client.type = 33  # ClientMessage
    ev.client.window = wid
    ev.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.client.format = 32
    ev.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.client.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def screenshot(env, wid, path):
    """The window as it shows on the screen (captured from the root window:
    the web view draws through GL, which a capture of the window alone
    misses)."""
    i = window_info(env, wid)
    subprocess.run(["import", "-display", env["DISPLAY"], "-window", "root", "-crop",
                    f"{i['width']}x{i['height']}+{i['x']}+{i['y']}", "+repage", path],
                   env=env, check=True, capture_output=True)


def image_spread(env, path):
    """Standard deviation of the image's grey values (0 for a blank one)."""
    out = subprocess.run(["/usr/bin/convert", path, "-colorspace", "Gray", "-format", "%[fx:standard_deviation]",
                          "info:"], env=env, capture_output=True, text=True, check=True).stdout
    return float(out.strip())


class DevTools:
    """A minimal Chrome DevTools Protocol client over one WebSocket."""

    def __init__(self, port, timeout=30.0):
        deadline = time.time() + timeout
        target = None
        while time.time() < deadline and target is None:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=2) as r:
                    for t in json.load(r):
                        if t.get("type") == "page" and t.get("url", "").startswith("http://127.0.0.1"):
                            target = t
            except OSError:
                pass
            if target is None:
                time.sleep(0.2)
        assert target, "no page of the program in the DevTools list"
        url = target["webSocketDebuggerUrl"]
        m = re.match(r"ws://([^:/]+):(\d+)(/.*)", url)
        self.sock = socket.create_connection((m.group(1), int(m.group(2))), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {m.group(3)} HTTP/1.1\r\nHost: {m.group(1)}:{m.group(2)}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        assert b" 101 " in head.split(b"\r\n")[0], head
        self.next_id = 0

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("DevTools connection closed")
            buf += chunk
        return buf

    def _recv(self):
        message = b""
        while True:
            b1, b2 = self._recv_exact(2)
            n = b2 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._recv_exact(8))[0]
            message += self._recv_exact(n)
            if b1 & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = self._recv()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(reply["error"])
                return reply["result"]

    def eval(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in r:
            raise RuntimeError(r["exceptionDetails"])
        return r["result"].get("value")

    def try_eval(self, expression):
        """As eval, None while the page is between documents (the address's
        token exchange redirects once)."""
        try:
            return self.eval(expression)
        except RuntimeError:
            return None

    def close(self):
        self.sock.close()
