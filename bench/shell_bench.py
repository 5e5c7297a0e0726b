#!/usr/bin/env python3
"""Window program figures: launch to the war room painted in the window
(with an existing private cluster), and resident memory after an idle
spell, process by process (the program, the web engine's processes, the
private database server), beside the head-less program's own.

Usage: bench/shell_bench.py PROGRAM [--runs N] [--idle SECONDS]
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "shell"))
import shell_test  # noqa: E402
import xtools  # noqa: E402


def painted(sb, p, timeout=60):
    """The war room, or the first-run tools screen that takes its place on a
    machine without the tools, painted in the window."""
    dt = xtools.DevTools(p.devtools_port, timeout=timeout)
    deadline = time.time() + timeout
    while time.time() < deadline:
        if dt.try_eval("""new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() =>
                        r(!!document.body && /Trung tâm tác chiến|Chuẩn bị lần đầu/.test(document.body.innerText)))))"""):
            return dt
        time.sleep(0.02)
    raise RuntimeError("the war room never painted")


def tree(pid):
    """pid and every descendant, with its command name and resident KiB."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            with open(f"/proc/{p}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
            kind = b" ".join(a for a in cmd if a.startswith(b"--type=")).decode() or os.path.basename(cmd[0].decode())
            rss = int(status.get("VmRSS", "0 kB").split()[0])
            anon = int(status.get("RssAnon", "0 kB").split()[0])
            pss = rss
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss = int(line.split()[1])
            out.append((p, kind, rss, pss, anon))
        except OSError:
            pass
        todo.extend(children.get(p, []))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=int, default=180)
    a = ap.parse_args()
    sb = shell_test.Sandbox(os.path.abspath(a.program))
    try:
        # The first start makes the private cluster; not measured.
        p = sb.start(devtools=True)
        painted(sb, p).close()
        sb.run("--quit")
        p.wait(timeout=15)

        times = []
        for _ in range(a.runs):
            t0 = time.monotonic()
            p = sb.start(devtools=True)
            dt = painted(sb, p)
            times.append(time.monotonic() - t0)
            dt.close()
            sb.run("--quit")
            p.wait(timeout=15)
        times.sort()
        print(f"launch → war room painted: median {times[len(times) // 2]:.2f} s, "
              f"min {times[0]:.2f} s, max {times[-1]:.2f} s ({a.runs} runs)")

        p = sb.start()
        time.sleep(a.idle)
        procs = tree(p.pid)
        total_rss = total_pss = 0
        print(f"memory after {a.idle} s idle (window shown): resident / proportional (shared pages split) / "
              "anonymous (the process's own heap and stacks)")
        for pid, kind, rss, pss, anon in procs:
            print(f"  {pid:>7}  {rss / 1024:8.1f} MB  {pss / 1024:8.1f} MB  {anon / 1024:8.1f} MB  {kind}")
            total_rss += rss
            total_pss += pss
        print(f"  total {total_rss / 1024:.1f} MB resident, {total_pss / 1024:.1f} MB proportional")
        sb.run("--quit")
        p.wait(timeout=15)

        h = subprocess.Popen([sb.program, "--headless"], env=sb.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        time.sleep(a.idle)
        procs = tree(h.pid)
        print(f"head-less program after {a.idle} s idle (the core's own part):")
        for pid, kind, rss, pss, anon in procs:
            print(f"  {pid:>7}  {rss / 1024:8.1f} MB  {pss / 1024:8.1f} MB  {anon / 1024:8.1f} MB  {kind}")
        h.terminate()
        h.wait(timeout=15)
    finally:
        sb.close()


if __name__ == "__main__":
    main()
