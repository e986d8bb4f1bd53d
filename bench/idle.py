#!/usr/bin/python3
"""Memory and idle CPU of a desktop program and all its processes, in the same
private desktop as the end-to-end test (temporary HOME, own D-Bus, unlocked
keyring, Xvfb):

  bench/idle.py program <build folder> [--schedule saved|manual] [--idle S] [--cpu S]
  bench/idle.py bare <bench build folder> [--webkit-defaults] [--idle S] [--cpu S]

"program" starts build/varnok-vede linked (a key in the keyring) with a game
folder of one saved file, against the end-to-end test site, its main window
shown; "bare" starts bench_bare_webview, a WebKitGTK window with one page, its
web view set up as the program's (or left at WebKit's defaults).
After --idle seconds (60) it prints the PSS of every process of the tree and
their sum, then the CPU time (user + system) the tree used over the next --cpu
seconds (600).
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import run_e2e  # noqa: E402
import session  # noqa: E402


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def memory_kib(pids):
    """PSS, private and anonymous memory of these processes together. PSS and
    private depend on which other processes map the same libraries at that
    moment; anonymous memory (heaps, JIT, pixel buffers) does not."""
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


def memory_text(pids):
    pss, private, anonymous = memory_kib(pids)
    return (f"PSS {pss / 1024:.1f} MiB, private {private / 1024:.1f} MiB, "
            f"anonymous {anonymous / 1024:.1f} MiB")


def measure(argv, env, idle, cpu):
    program = session.Process(argv, env=env)
    time.sleep(idle)
    pids = session.descendants(program.proc.pid)
    for pid, cmd in sorted(pids.items()):
        name = os.path.basename(cmd.split()[0]) if cmd else str(pid)
        print(f"  {name}: {memory_text([pid])}", flush=True)
    print(f"after {idle:.0f} s idle: {memory_text(pids)} over {len(pids)} processes", flush=True)
    hz = os.sysconf("SC_CLK_TCK")
    before = {pid: cpu_ticks([pid]) for pid in pids}
    time.sleep(cpu)
    used = 0
    for pid, cmd in sorted(session.descendants(program.proc.pid).items()):
        ticks = cpu_ticks([pid]) - before.get(pid, 0)
        used += ticks
        name = os.path.basename(cmd.split()[0]) if cmd else str(pid)
        print(f"  {name}: {ticks * 1000 // hz} ms", flush=True)
    print(f"CPU over {cpu:.0f} s idle: {used * 1000 // hz} ms", flush=True)
    program.proc.terminate()
    program.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["program", "bare"])
    parser.add_argument("build")
    parser.add_argument("--schedule", default="saved")
    parser.add_argument("--webkit-defaults", action="store_true")
    parser.add_argument("--idle", type=float, default=60)
    parser.add_argument("--cpu", type=float, default=600)
    args = parser.parse_args()
    session.enter_private_session()
    build = os.path.abspath(args.build)
    xvfb = session.Xvfb()
    site = None
    try:
        if args.what == "bare":
            argv = [os.path.join(build, "bench_bare_webview")] + (
                ["--webkit-defaults"] if args.webkit_defaults else [])
            measure(argv, dict(os.environ), args.idle, args.cpu)
            return
        key, _, _ = run_e2e.linked_game(build, args.schedule)
        site = session.Process([os.path.join(build, "e2e_site_server")], json_lines=True,
                               stdin=True, env=dict(os.environ, VEDE_E2E_KEY=key))
        env = dict(os.environ, VARNOK_SITE=site.wait_for(lambda l: "base" in l)["base"])
        measure([os.path.join(build, "varnok-vede")], env, args.idle, args.cpu)
    finally:
        if site:
            site.kill()
        xvfb.stop()


if __name__ == "__main__":
    main()
