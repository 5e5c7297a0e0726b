#!/usr/bin/env python3
"""The window program end to end under a virtual display with a tray: the
window and its page, hide on close, the tray's "Thoát", second launches,
a crash and a new start, links leaving for the system opener, and the
login entry. Real program, real private PostgreSQL cluster.

Usage: shell_test.py PROGRAM   (an empty PROGRAM skips: no window program)
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xtools  # noqa: E402

TITLE = "Velmora - Ostrind Group"
SKIP = 77
SHOTS = os.environ.get("VLMR_SHOTS_DIR", "")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sandbox:
    """A fresh data folder, home and configuration folder, a fake system
    opener that records what it is handed, and the display."""

    def __init__(self, program, tray=True):
        base = tempfile.mkdtemp(prefix="vlmr-shelltest-")
        os.chmod(base, 0o755)  # the private cluster's user walks into it
        self.base = base
        self.program = program
        env = dict(os.environ)
        for name, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_DATA_HOME", "share"), ("XDG_RUNTIME_DIR", "run"), ("TMPDIR", "tmp"),
                          ("VLMR_DATA_DIR", "data")]:
            path = os.path.join(base, sub)
            os.makedirs(path, mode=0o700 if name == "XDG_RUNTIME_DIR" else 0o755, exist_ok=True)
            env[name] = path
        bindir = os.path.join(base, "bin")
        os.makedirs(bindir)
        self.opened = os.path.join(base, "opened.txt")
        for tool in ("xdg-open", "notify-send"):
            with open(os.path.join(bindir, tool), "w") as f:
                f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened}.{tool}"\n')
            os.chmod(os.path.join(bindir, tool), 0o755)
        # A current yt-dlp, so the page is the war room and not the
        # first-run tools screen (nothing here scans: no channels).
        with open(os.path.join(bindir, "yt-dlp"), "w") as f:
            f.write('#!/bin/sh\n[ "$1" = --version ] && echo 2025.06.30\nexit 0\n')
        os.chmod(os.path.join(bindir, "yt-dlp"), 0o755)
        env["PATH"] = bindir + ":" + env.get("PATH", "")
        env.pop("WAYLAND_DISPLAY", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        self.env = env
        self.display, self.helpers = xtools.start_display(env, tray=tray)
        self.procs = []

    def start(self, *args, program=None, devtools=False):
        env = dict(self.env)
        port = None
        if devtools:
            port = free_port()
            env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{port}"
        log = open(os.path.join(self.base, f"run-{len(self.procs)}.log"), "w")
        p = subprocess.Popen([program or self.program, *args], env=env, stdout=log, stderr=subprocess.STDOUT)
        p.devtools_port = port
        self.procs.append(p)
        return p

    def run(self, *args, timeout=15):
        """A launch that should end by itself (a second copy): exit code and
        what it printed."""
        r = subprocess.run([self.program, *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        return r.returncode, r.stdout + r.stderr

    def opened_links(self):
        try:
            with open(self.opened + ".xdg-open") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        for h in self.helpers:
            h.terminate()
            h.wait()
        if not os.environ.get("VLMR_KEEP"):
            shutil.rmtree(self.base, ignore_errors=True)


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_exit(p, timeout):
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def cluster_running(sb):
    """Whether a postgres server runs on the sandbox's data folder."""
    out = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return any("postgres" in line and sb.env["VLMR_DATA_DIR"] in line for line in out.splitlines())


def wait_painted(sb, p, timeout=60):
    """The war room's title in the page, then a screenshot that is not blank."""
    dt = xtools.DevTools(p.devtools_port)
    deadline = time.time() + timeout
    text = ""
    while time.time() < deadline:
        text = dt.try_eval("document.body ? document.body.innerText : ''") or ""
        if "Trung tâm tác chiến" in text:
            break
        time.sleep(0.3)
    check("Trung tâm tác chiến" in text, f"the war room did not show; page text: {text[:300]!r}")
    return dt


# A bridge call from inside the page (its session cookie goes along).
CALL = """(async (m, ...a) => (await fetch('/api/' + m, {method: 'POST', body: JSON.stringify(a),
          headers: {'Content-Type': 'application/json'}})).json())"""


def shot(sb, wid, name, timeout=30):
    """A screenshot of the window once it shows more than its background
    (the page may be in the DOM a moment before it reaches the screen)."""
    path = os.path.join(SHOTS or sb.base, name)
    deadline = time.time() + timeout
    while True:
        xtools.screenshot(sb.env, wid, path)
        if xtools.image_spread(sb.env, path) > 0.02 or time.time() > deadline:
            return path
        time.sleep(0.3)


# ---- cases ---------------------------------------------------------------------


def case_window_close_tray_quit(sb):
    p = sb.start(devtools=True)
    wid = xtools.find_window(sb.env, TITLE)
    check(wid is not None, "no window titled " + TITLE)
    check(xtools.wait_state(sb.env, wid, "IsViewable"), "the window is not shown")
    info = xtools.window_info(sb.env, wid)
    check((info["width"], info["height"]) == (1280, 820), f"window size {info['width']}×{info['height']}")
    dt = wait_painted(sb, p)
    path = shot(sb, wid, "window.png")
    check(xtools.image_spread(sb.env, path) > 0.02, "the window's screenshot is blank")

    # Closing hides; the process and its services stay.
    xtools.close_window(sb.env, wid)
    check(xtools.wait_state(sb.env, wid, "IsUnMapped"), "closing did not hide the window")
    time.sleep(1)
    check(p.poll() is None, "closing the window ended the program")
    check(cluster_running(sb), "the private database server stopped with the window")

    # A second launch with --tray changes nothing; with no arguments it
    # brings the window back.
    code, _ = sb.run("--tray")
    check(code == 0, f"second launch --tray exit code {code}")
    time.sleep(1)
    check(xtools.window_info(sb.env, wid)["state"] == "IsUnMapped", "--tray showed the window")
    for arg in ("--TRAY", "--trayx", "--QUIT", "--quitx"):
        code, _ = sb.run(arg)
        check(code == 0, f"second launch {arg} exit code {code}")
        check(xtools.wait_state(sb.env, wid, "IsViewable"), f"{arg} did not count as a plain second launch")
        check(p.poll() is None, f"{arg} ended the first copy")
        xtools.close_window(sb.env, wid)
        check(xtools.wait_state(sb.env, wid, "IsUnMapped"), "closing did not hide the window")
    code, _ = sb.run()
    check(code == 0, f"second launch exit code {code}")
    check(xtools.wait_state(sb.env, wid, "IsViewable"), "a second launch did not show the window")
    dt.close()

    # The tray menu's last item, "Thoát", ends the program cleanly.
    tray = xtools.find_window(sb.env, "panel", timeout=5)
    check(tray is not None, "no tray panel")
    t = xtools.window_info(sb.env, tray)
    subprocess.run(["xdotool", "mousemove", str(t["x"] + t["width"] // 2), str(t["y"] + t["height"] // 2),
                    "click", "3"], env=sb.env, check=True)
    time.sleep(1)
    subprocess.run(["xdotool", "key", "Up", "Return"], env=sb.env, check=True)
    code = wait_exit(p, 10)
    check(code == 0, f"the tray's Thoát: exit code {code}")
    time.sleep(1)
    check(not cluster_running(sb), "the private database server outlived the program")


def case_second_quit_and_crash(sb):
    p = sb.start("--tray")
    wid = xtools.find_window(sb.env, TITLE, timeout=5)
    check(wid is None or xtools.window_info(sb.env, wid)["state"] != "IsViewable", "--tray showed the window")
    time.sleep(2)
    check(p.poll() is None, "the program did not stay up")
    for quit_arg in ("--quit", "/quit"):
        code, _ = sb.run(quit_arg)
        check(code == 0, f"second launch {quit_arg} exit code {code}")
        code = wait_exit(p, 10)
        check(code == 0, f"{quit_arg} from a second launch: first copy exit code {code}")
        p = sb.start("--tray")
        time.sleep(2)
    p.kill()
    p.wait()
    # Nothing holds the folder any more: the launch says so and ends without
    # handing anything over or waiting for a copy to go.
    code, said = sb.run("--quit")
    check(code == 0 and "Không có bản Velmora nào đang chạy." in said,
          f"--quit with nothing running: code {code}, said {said!r}")

    # A crash (kill -9) leaves its lock and socket behind; the next start works.
    p = sb.start(devtools=True)
    time.sleep(3)
    os.kill(p.pid, signal.SIGKILL)
    p.wait()
    p = sb.start(devtools=True)
    wid = xtools.find_window(sb.env, TITLE)
    check(wid is not None and xtools.wait_state(sb.env, wid, "IsViewable"), "no window after a crash")
    wait_painted(sb, p).close()
    code, _ = sb.run("--quit")
    check(code == 0 and wait_exit(p, 10) == 0, "the program after the crash did not quit")


def case_links(sb):
    p = sb.start(devtools=True)
    wid = xtools.find_window(sb.env, TITLE)
    check(wid is not None, "no window")
    dt = wait_painted(sb, p)
    home = dt.eval("location.href")
    # Two links on top of the page, clicked with the mouse: a plain one and
    # one asking for a new window.
    dt.eval("""(() => {
      for (const [id, href, target, top] of [['vlmr-a', 'https://example.com/plain', '', 0],
                                             ['vlmr-b', 'https://example.com/blank', '_blank', 60]]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; if (target) a.target = target; a.textContent = id;
        a.style.cssText = `position:fixed;left:0;top:${top}px;width:300px;height:50px;z-index:99999;` +
                          'background:#f0f;display:block';
        document.body.appendChild(a);
      }
      return true;
    })()""")
    time.sleep(0.5)
    info = xtools.window_info(sb.env, wid)
    for y in (25, 85):
        subprocess.run(["xdotool", "mousemove", str(info["x"] + 100), str(info["y"] + y), "click", "1"],
                       env=sb.env, check=True)
        time.sleep(1.5)
    links = sb.opened_links()
    check("https://example.com/plain" in links, f"the plain link was not handed to the opener: {links}")
    check("https://example.com/blank" in links, f"the new-window link was not handed to the opener: {links}")
    check(dt.eval("location.href") == home, "the view navigated away from the program")
    titles = subprocess.run(["xwininfo", "-root", "-tree"], env=sb.env, capture_output=True, text=True).stdout
    check(titles.count(f'"{TITLE}"') <= 1, "a second window opened")

    # The front end learns that a window shows it, and the folder dialog
    # opens on the window's side; cancelled, it answers an empty folder.
    status = dt.eval(f"""(async () => (await {CALL}('GetStatus')).result.window)()""")
    check(status is True, f"GetStatus().window is {status!r} in the window")
    dt.eval(f"""(() => {{ window.__pick = {CALL}('PickDirectory', 'Chọn thư mục thử', '/tmp'); return true; }})()""")
    dialog = xtools.find_window(sb.env, "Chọn thư mục thử", timeout=15)
    check(dialog is not None, "the folder dialog did not open")
    time.sleep(0.5)
    xtools.close_window(sb.env, dialog)
    picked = dt.eval("window.__pick.then(r => JSON.stringify(r))")
    check(picked == '{"result":""}', f"a cancelled folder dialog answered {picked}")
    dt.close()
    code, _ = sb.run("--quit")
    check(code == 0 and wait_exit(p, 10) == 0, "the program did not quit")


def autostart_text(sb):
    path = os.path.join(sb.env["XDG_CONFIG_HOME"], "autostart", "velmora.desktop")
    try:
        with open(path) as f:
            return f.read(), os.stat(path).st_mtime_ns
    except FileNotFoundError:
        return None, None


def wait_autostart(sb, want_present, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        text, _ = autostart_text(sb)
        if (text is not None) == want_present:
            return True
        time.sleep(0.3)
    return False


def linked_program(sb, folder, name):
    """The program under another path (hard links, so nothing is copied);
    its database helper sits beside it as the program expects."""
    d = os.path.join(os.path.dirname(sb.program), folder)
    os.makedirs(d, exist_ok=True)
    src_dir = os.path.dirname(sb.program)
    for src, dst in ((sb.program, name), (os.path.join(src_dir, "velmora-pgsup"), "velmora-pgsup")):
        target = os.path.join(d, dst)
        if os.path.exists(target):
            os.unlink(target)
        try:
            os.link(src, target)
        except OSError:
            shutil.copy2(src, target)
    return os.path.join(d, name)


def case_autostart(sb):
    # Written once after the first connection.
    p = sb.start("--tray")
    check(wait_autostart(sb, True), "no login entry after connecting")
    text, mtime = autostart_text(sb)
    check(f"Exec={os.path.realpath(sb.program)} --tray" in text, f"login entry: {text!r}")
    sb.run("--quit")
    check(wait_exit(p, 10) == 0, "did not quit")
    # Not rewritten by the next start.
    p = sb.start("--tray")
    time.sleep(6)
    check(autostart_text(sb)[1] == mtime, "the unchanged login entry was rewritten")
    sb.run("--quit")
    check(wait_exit(p, 10) == 0, "did not quit")
    # Rewritten when the program moved.
    moved = linked_program(sb, "vlmr-moved", "velmora")
    try:
        p = sb.start("--tray", program=moved)
        deadline = time.time() + 30
        while time.time() < deadline and f"Exec={moved} --tray" not in (autostart_text(sb)[0] or ""):
            time.sleep(0.3)
        check(f"Exec={moved} --tray" in (autostart_text(sb)[0] or ""), "the moved program's entry was not written")
        subprocess.run([moved, "--quit"], env=sb.env, timeout=15)
        check(wait_exit(p, 10) == 0, "did not quit")
    finally:
        shutil.rmtree(os.path.dirname(moved), ignore_errors=True)

    # Turned off in the settings: removed.
    p = sb.start(devtools=True)
    dt = wait_painted(sb, p)
    reply = dt.eval("""(async () => {
      const call = async (m, ...a) => (await fetch('/api/' + m, {method: 'POST', body: JSON.stringify(a),
                                        headers: {'Content-Type': 'application/json'}})).json();
      const s = (await call('GetSettings')).result;
      s.autostart = false;
      return JSON.stringify(await call('SaveSettings', s));
    })()""")
    check('"error"' not in reply, f"SaveSettings failed: {reply}")
    check(wait_autostart(sb, False, timeout=5), "turning autostart off left the entry")
    dt.close()
    sb.run("--quit")
    check(wait_exit(p, 10) == 0, "did not quit")

    # A "-dev" program never writes one, even with the setting on again.
    dev = linked_program(sb, "vlmr-dev", "velmora-dev")
    try:
        p = sb.start(devtools=True, program=dev)
        dt = wait_painted(sb, p)
        reply = dt.eval("""(async () => {
          const call = async (m, ...a) => (await fetch('/api/' + m, {method: 'POST', body: JSON.stringify(a),
                                            headers: {'Content-Type': 'application/json'}})).json();
          const s = (await call('GetSettings')).result;
          s.autostart = true;
          return JSON.stringify(await call('SaveSettings', s));
        })()""")
        check('"error"' not in reply, f"SaveSettings failed: {reply}")
        time.sleep(2)
        check(autostart_text(sb)[0] is None, "a -dev program wrote the login entry")
        dt.close()
        subprocess.run([dev, "--quit"], env=sb.env, timeout=15)
        check(wait_exit(p, 10) == 0, "did not quit")
    finally:
        shutil.rmtree(os.path.dirname(dev), ignore_errors=True)


def case_no_tray_minimises(sb):
    # Plain Xvfb has no tray: closing must not hide the window for good.
    p = sb.start(devtools=True)
    wid = xtools.find_window(sb.env, TITLE)
    check(wid is not None and xtools.wait_state(sb.env, wid, "IsViewable"), "no window")
    wait_painted(sb, p).close()
    wid = xtools.find_window(sb.env, TITLE)
    xtools.close_window(sb.env, wid)
    time.sleep(2)
    check(p.poll() is None, "closing the window ended the program")
    check(xtools.window_info(sb.env, wid)["state"] == "IsViewable", "closing hid the window with no tray")
    code, _ = sb.run("--quit")
    check(code == 0 and wait_exit(p, 10) == 0, "the program did not quit")


CASES = [case_window_close_tray_quit, case_no_tray_minimises, case_second_quit_and_crash, case_links, case_autostart]


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else ""
    if not program:
        print("skipped: the window program is not built (VELMORA_SHELL is off)")
        return SKIP
    for tool in ("Xvfb", "trayer", "xwininfo", "xdotool", "import"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is missing (scripts/deps.sh installs it)")
            return SKIP
    only = set(sys.argv[2:])
    failed = 0
    for case in CASES:
        if only and case.__name__ not in only:
            continue
        sb = Sandbox(os.path.abspath(program), tray=case is not case_no_tray_minimises)
        t0 = time.time()
        try:
            case(sb)
            print(f"[  OK  ] {case.__name__} ({time.time() - t0:.1f}s)")
        except Exception:
            failed += 1
            print(f"[FAILED] {case.__name__} ({time.time() - t0:.1f}s)")
            traceback.print_exc()
            for i, _ in enumerate(sb.procs):
                log = os.path.join(sb.base, f"run-{i}.log")
                if os.path.exists(log):
                    with open(log) as f:
                        print(f"--- run {i} ---\n" + f.read()[-3000:])
        finally:
            sb.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
