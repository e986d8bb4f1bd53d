#!/usr/bin/python3
"""Memory and idle CPU of a desktop program and all its processes, in the same
private desktop as the end-to-end test (temporary HOME, own D-Bus, unlocked
keyring, Xvfb):

  bench/idle.py program <build folder> [--schedule saved|manual] [--idle S] [--cpu S]
  bench/idle.py bare <bench build folder> [--webkit-defaults] [--ping] [--idle S] [--cpu S]
  bench/idle.py compare <build folder> <bench build folder> [--before <build folder>]
                        [--cpu S] [--idle S] [--runs N]

"program" starts build/varnok-vede linked (a key in the keyring) with a game
folder of one saved file, against the end-to-end test site and with the tests'
tray host, its main window shown; "bare" starts bench_bare_webview, a WebKitGTK
window with one page, its web view set up as the program's (or left at WebKit's
defaults).
After --idle seconds (60) it prints the PSS of every process of the tree and
their sum, then the CPU time (user + system) the tree used over the next --cpu
seconds (600).

"compare" measures in one run, side by side, the idle CPU of the program under
the schedules "saved" and "manual" (and of a second build, --before, the same
way) and of the bare window set up as the program's, still and with --ping: each is started shown,
left --idle seconds (30) to settle, measured for --cpu seconds (180) with its
main window shown, closed (hidden, the process stays) and measured for --cpu
seconds again. All of them run at once, each in its own private desktop, so
they share the machine's load; it prints every figure, the medians over --runs
runs (1) and the ratios to the bare window.
"""

import argparse
import json
import os
import statistics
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


def tree_ms(root_pid, before=None):
    """CPU milliseconds used by every process of the tree (since `before`), and
    the share of the first process, the one started."""
    hz = os.sysconf("SC_CLK_TCK")
    now = {pid: cpu_ticks([pid]) for pid in session.descendants(root_pid)}
    if before is None:
        return now
    used = {pid: ticks - before.get(pid, 0) for pid, ticks in now.items()}
    return (sum(used.values()) * 1000 // hz, used.get(root_pid, 0) * 1000 // hz)


def phases(argv, env, idle, cpu):
    """Idle CPU with the main window shown, then closed; one JSON line each."""
    program = session.Process(argv, env=env)
    window = session.find_window("bare" if "bench_bare_webview" in argv[0] else run_e2e.TITLE)
    time.sleep(idle)
    for phase in ("shown", "hidden"):
        if phase == "hidden":
            session.request_close(window[0])
            session.wait_mapped(window[0], False)
            time.sleep(2)
        start = tree_ms(program.proc.pid)
        time.sleep(cpu)
        total, own = tree_ms(program.proc.pid, start)
        print(json.dumps({"phase": phase, "ms": total, "own": own}), flush=True)
    program.proc.terminate()
    program.wait(10)


def compare(args):
    """Runs every configuration at once, each through "phases" in a private
    desktop of its own, and prints the figures side by side."""
    here = os.path.abspath(__file__)
    configs = [("bare", ["bare", args.bench]), ("bare, ping", ["bare", args.bench, "--ping"])]
    builds = [("", args.build)] + ([("before ", args.before)] if args.before else [])
    for tag, build in builds:
        for schedule in ("saved", "manual"):
            configs.append((f"{tag}{schedule}", ["program", build, "--schedule", schedule]))
    results = {name: {"shown": [], "hidden": []} for name, _ in configs}
    for run in range(args.runs):
        procs = [(name, subprocess.Popen(
            [sys.executable, here] + argv + ["--phases", "--idle", str(args.idle), "--cpu",
                                                      str(args.cpu)],
            stdout=subprocess.PIPE, text=True)) for name, argv in configs]
        for name, proc in procs:
            out, _ = proc.communicate()
            for line in out.splitlines():
                if line.startswith("{"):
                    got = json.loads(line)
                    results[name][got["phase"]].append(got)
        print(f"run {run + 1}: " + "; ".join(
            f"{name} {results[name]['shown'][-1]['ms']}/{results[name]['hidden'][-1]['ms']} ms"
            for name, _ in configs), flush=True)
    print(f"idle CPU over {args.cpu:.0f} s, shown / hidden, median of {args.runs} run(s) "
          "(the started process's own share in brackets), and the ratio to the bare window:")
    median = {name: {phase: statistics.median(r["ms"] for r in rows)
                     for phase, rows in by.items()} for name, by in results.items()}
    for name, _ in configs:
        cells = []
        for phase in ("shown", "hidden"):
            own = statistics.median(r["own"] for r in results[name][phase])
            ratio = median[name][phase] / max(median["bare"][phase], 1)
            cells.append(f"{median[name][phase]:.0f} ms ({own:.0f}) {ratio:.2f}x")
        print(f"  {name:>14}: shown {cells[0]}; hidden {cells[1]}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["program", "bare", "compare"])
    parser.add_argument("build")
    parser.add_argument("bench", nargs="?")
    parser.add_argument("--schedule", default="saved")
    parser.add_argument("--webkit-defaults", action="store_true")
    parser.add_argument("--ping", action="store_true")
    parser.add_argument("--before")
    parser.add_argument("--phases", action="store_true")  # one configuration of "compare"
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--idle", type=float)
    parser.add_argument("--cpu", type=float)
    args = parser.parse_args()
    if args.what == "compare":
        args.idle = 30 if args.idle is None else args.idle
        args.cpu = 180 if args.cpu is None else args.cpu
        compare(args)
        return
    args.idle = 60 if args.idle is None else args.idle
    args.cpu = 600 if args.cpu is None else args.cpu
    session.enter_private_session()
    build = os.path.abspath(args.build)
    xvfb = session.Xvfb()
    site = host = None
    try:
        run = phases if args.phases else measure
        if args.what == "bare":
            argv = [os.path.join(build, "bench_bare_webview")] + (
                ["--webkit-defaults"] if args.webkit_defaults else []) + (
                ["--ping"] if args.ping else [])
            run(argv, dict(os.environ), args.idle, args.cpu)
            return
        key, _, _ = run_e2e.linked_game(build, args.schedule)
        site = session.start_site(build, key)
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        # Without a tray host, closing the main window would end the program.
        host = session.start_tray_host()
        host.wait_for(lambda l: l.get("watcher"), what="the tray host")
        run([os.path.join(build, "varnok-vede")], env, args.idle, args.cpu)
    finally:
        if host:
            host.kill()
        if site:
            site.kill()
        xvfb.stop()


if __name__ == "__main__":
    main()
