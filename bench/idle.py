#!/usr/bin/python3
"""Memory and idle CPU of a desktop program and all its processes, in the same
private desktop as the end-to-end test (temporary HOME, own D-Bus, unlocked
keyring, Xvfb):

  bench/idle.py program <build folder> [--schedule saved|manual] [--idle S] [--cpu S]
  bench/idle.py bare <bench build folder> [--webkit-defaults] [--ping] [--idle S] [--cpu S]
  bench/idle.py compare <build folder> <bench build folder> [--before <build folder>]
                        [--cpu S] [--idle S] [--runs N] [--json FILE]
  bench/idle.py summary FILE
  bench/idle.py startup <build folder> <bench build folder> [--runs N]

"program" starts build/varnok-vede linked (a key in the keyring) with a game
folder of one saved file, against the end-to-end test site and with the tests'
tray host, its main window shown; "bare" starts bench_bare_webview, a WebKitGTK
window with one page, its web view set up as the program's (or left at WebKit's
defaults).
After --idle seconds (60) it prints the PSS of every process of the tree and
their sum, then the CPU time (user + system) the tree used over the next --cpu
seconds (600).

"compare" measures in rounds (--runs, 3) the idle CPU of the program under the
schedules "saved" and "manual" (and of a second build, --before, the same way)
and of the bare window set up as the program's, still and called every 10 s
(--ping): each is started shown, left --idle seconds (30) to settle, measured
for --cpu seconds (180) with its main window shown, closed (hidden, the process
stays) and measured for --cpu seconds again. All of a round run at once, each in
its own private desktop, so they share the machine's load. It prints every
round with the machine's load, the medians and ranges over the rounds, each
round's ratios to both bare windows, and the CPU per process and thread
(--json keeps every round's figures; "summary" prints them again from it).

"startup" launches the program (linked, schedule "manual", so nothing changes
once its status is drawn) and the bare window set up as the program's, one
after the other (--runs times each), and times each from launch to its window
mapped, to its first picture and to the picture it settles on (the program's
drawn status; the bare window's page): the picture is read every few
milliseconds until it has not changed for 5 s.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from measure import window_pixels  # noqa: E402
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


def thread_ns(pids):
    """CPU time in nanoseconds of every live thread of these processes:
    {(process name, thread id): (thread name, ns)}. (The scheduler's own count: the ticks in
    a thread's stat are rounded, which for 20 threads that each run a little
    loses tens of ms.)"""
    times = {}
    for pid, cmd in pids.items():
        process = os.path.basename(cmd.split()[0]) if cmd else str(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    times[(process, int(tid))] = (name, int(f.read().split()[0]))
            except OSError:
                continue
    return times


def tree_sample(root_pid):
    pids = session.descendants(root_pid)
    names = {pid: os.path.basename(cmd.split()[0]) if cmd else str(pid)
             for pid, cmd in pids.items()}
    return {"procs": {pid: cpu_ticks([pid]) for pid in pids}, "names": names,
            "threads": thread_ns(pids)}


def tree_used(root_pid, start, threads_seen):
    """CPU milliseconds the tree used since `start` (a tree_sample): in all, the
    started process's share, per process name and per process/thread name.
    `threads_seen` holds each thread's time as last read (the phase reads them
    every half second, so that threads that end within it are counted by name too);
    what no thread accounts for shows under "<process>/(ended)"."""
    hz = os.sysconf("SC_CLK_TCK")
    end = tree_sample(root_pid)
    threads_seen.update(end["threads"])
    procs, threads, by_process = {}, {}, {}
    for pid, ticks in end["procs"].items():
        name = end["names"][pid]
        procs[name] = procs.get(name, 0) + (ticks - start["procs"].get(pid, 0)) * 1000 / hz
    for (process, tid), (thread, ns) in threads_seen.items():
        used = (ns - start["threads"].get((process, tid), ("", 0))[1]) / 1e6
        threads[f"{process}/{thread}"] = threads.get(f"{process}/{thread}", 0) + used
        by_process[process] = by_process.get(process, 0) + used
    for name, used in procs.items():
        if used - by_process.get(name, 0) >= 5:
            threads[f"{name}/(ended)"] = used - by_process.get(name, 0)
    own = end["procs"].get(root_pid, 0) - start["procs"].get(root_pid, 0)
    return {"ms": round(sum(procs.values())), "own": own * 1000 // hz,
            "procs": {k: round(v) for k, v in procs.items() if round(v)},
            "threads": {k: round(v) for k, v in threads.items() if round(v)}}


def phases(argv, env, idle, cpu):
    """Idle CPU with the main window shown, then closed; one JSON line each."""
    program = session.Process(argv, env=env)
    # A generous limit: the machine may be loaded.
    window = session.find_window(
        "bare" if "bench_bare_webview" in argv[0] else run_e2e.TITLE, timeout=180)
    time.sleep(idle)
    for phase in ("shown", "hidden"):
        if phase == "hidden":
            session.request_close(window[0])
            session.wait_mapped(window[0], False)
            time.sleep(2)
        start = tree_sample(program.proc.pid)
        seen = dict(start["threads"])
        deadline = time.monotonic() + cpu
        pids, listed = session.descendants(program.proc.pid), time.monotonic()
        while (left := deadline - time.monotonic()) > 0:
            time.sleep(min(left, 0.5))
            if time.monotonic() - listed > 10:
                pids, listed = session.descendants(program.proc.pid), time.monotonic()
            seen.update(thread_ns(pids))
        print(json.dumps(dict(tree_used(program.proc.pid, start, seen), phase=phase)), flush=True)
    program.proc.terminate()
    program.wait(10)


def startup_times(argv, env, title):
    """Seconds from launch to the window mapped, to its first picture and to
    the picture it settles on."""
    started = time.monotonic()
    program = session.Process(argv, env=env)
    window = session.find_window(title, timeout=180)
    mapped = time.monotonic() - started
    frames, changed = [], time.monotonic()
    while time.monotonic() - changed < 5 and time.monotonic() - started < 180:
        picture = window_pixels(window[0])
        if picture and (not frames or frames[-1][1] != picture):
            changed = time.monotonic()
            frames.append((changed - started, picture))
    program.proc.terminate()
    program.wait(10)
    if not frames:
        raise AssertionError(f"no picture of {title!r}")
    return mapped, frames[0][0], frames[-1][0]


def startup(args):
    """The program and the bare window started one after the other, --runs times."""
    session.enter_private_session()
    build, bench = os.path.abspath(args.build), os.path.abspath(args.bench)
    key, _, _ = run_e2e.linked_game(build, "manual")
    xvfb = session.Xvfb()
    site = session.start_site(build, key)
    host = session.start_tray_host()
    try:
        host.wait_for(lambda l: l.get("watcher"), what="the tray host")
        env = dict(os.environ, VARNOK_SITE=session.site_base(site))
        got = {"program": [], "bare": []}
        for run in range(args.runs):
            loads = [load_average()]
            got["program"].append(startup_times(
                [os.path.join(build, "varnok-vede")], env, run_e2e.TITLE))
            loads.append(load_average())
            got["bare"].append(startup_times(
                [os.path.join(bench, "bench_bare_webview")], dict(os.environ), "bare"))
            loads.append(load_average())
            print(f"run {run + 1}, load {min(loads):.1f} to {max(loads):.1f}: " + "; ".join(
                f"{name} mapped {t[0]:.2f} s, first picture {t[1]:.2f} s, settled {t[2]:.2f} s"
                for name, times in got.items() for t in times[-1:]), flush=True)
        for name, times in got.items():
            print(f"  {name:>7}: mapped {spread([t[0] for t in times], '{:.2f}')} s, first "
                  f"picture {spread([t[1] for t in times], '{:.2f}')} s, settled "
                  f"{spread([t[2] for t in times], '{:.2f}')} s", flush=True)
        ratios = [p[2] / b[2] for p, b in zip(got["program"], got["bare"])]
        print(f"  program settled / bare settled, per run: {spread(ratios, '{:.2f}')}x")
    finally:
        host.kill()
        site.kill()
        xvfb.stop()


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def spread(values, fmt="{:.0f}"):
    """Median and range: "2.10 (1.90 to 2.40)"."""
    values = sorted(values)
    text = fmt.format(statistics.median(values))
    if len(values) > 1:
        text += f" ({fmt.format(values[0])} to {fmt.format(values[-1])})"
    return text


def compare(args):
    """Rounds of every configuration at once, each through "phases" in a private
    desktop of its own, so that all of a round share the machine's load. Prints
    each round's figures and the machine's load (the one-minute load average,
    read every 10 s), then medians and ranges over the rounds of the figures
    and of each round's ratios to the still and to the called bare window, and
    where each configuration's CPU went, per process and thread."""
    here = os.path.abspath(__file__)
    configs = [("bare", ["bare", args.bench]), ("bare, called", ["bare", args.bench, "--ping"])]
    builds = [("", args.build)] + ([("before ", args.before)] if args.before else [])
    for tag, build in builds:
        for schedule in ("saved", "manual"):
            configs.append((f"{tag}{schedule}", ["program", build, "--schedule", schedule]))
    rounds = []
    print(f"{os.cpu_count()} processors; idle CPU over {args.cpu:.0f} s per phase", flush=True)
    for run in range(args.runs):
        procs = [(name, subprocess.Popen(
            [sys.executable, here] + argv + ["--phases", "--idle", str(args.idle), "--cpu",
                                                      str(args.cpu)],
            stdout=subprocess.PIPE, text=True)) for name, argv in configs]
        loads = []
        while any(proc.poll() is None for _, proc in procs):
            loads.append(load_average())
            time.sleep(10)
        got = {name: {} for name, _ in configs}
        for name, proc in procs:
            for line in proc.stdout.read().splitlines():
                if line.startswith("{"):
                    row = json.loads(line)
                    got[name][row["phase"]] = row
        missing = [name for name, _ in configs if len(got[name]) < 2]
        if missing:
            print(f"round {run + 1} left out: no figures from {', '.join(missing)}", flush=True)
            continue
        rounds.append({"load": loads, "configs": got})
        print(f"round {run + 1}, load {min(loads):.1f} to {max(loads):.1f} "
              f"(mean {statistics.mean(loads):.1f}): " + "; ".join(
                  f"{name} {got[name]['shown']['ms']}/{got[name]['hidden']['ms']} ms"
                  for name, _ in configs), flush=True)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"cpu_s": args.cpu, "rounds": rounds}, f, indent=1)
    if not rounds:
        sys.exit("no complete round")
    report(rounds, args.cpu)


def report(rounds, cpu):
    """The medians and ranges of rounds of "compare" (also from its --json file
    with "summary")."""
    configs = [(name, None) for name in rounds[0]["configs"]]
    loads = [x for r in rounds for x in r["load"]]
    print(f"\nload over all {len(rounds)} rounds: {min(loads):.1f} to {max(loads):.1f}, "
          f"median {statistics.median(loads):.1f}")
    print(f"idle CPU over {cpu:.0f} s, ms, median (range) over the rounds; the started "
          "process's own share; each round's ratio to the still and to the called bare window:")
    for name, _ in configs:
        for phase in ("shown", "hidden"):
            rows = [r["configs"][name][phase] for r in rounds]
            still = [r["configs"]["bare"][phase]["ms"] for r in rounds]
            called = [r["configs"]["bare, called"][phase]["ms"] for r in rounds]
            print(f"  {name:>12} {phase:>6}: {spread([x['ms'] for x in rows])} ms, own "
                  f"{spread([x['own'] for x in rows])}; "
                  f"{spread([x['ms'] / max(b, 1) for x, b in zip(rows, still)], '{:.2f}')}x still, "
                  f"{spread([x['ms'] / max(b, 1) for x, b in zip(rows, called)], '{:.2f}')}x "
                  "called", flush=True)
    print("\nper process and thread, ms, median over the rounds (threads under 10 ms "
          "in every configuration left out):")
    for phase in ("shown", "hidden"):
        for level in ("procs", "threads"):
            keys = sorted({k for r in rounds for c in r["configs"].values()
                           for k in c[phase][level]})
            table = {name: {k: statistics.median(r["configs"][name][phase][level].get(k, 0)
                                                 for r in rounds) for k in keys}
                     for name, _ in configs}
            print(f"  {phase}, {'process' if level == 'procs' else 'thread'}: "
                  + " | ".join(name for name, _ in configs))
            for k in keys:
                cells = [table[name][k] for name, _ in configs]
                if level == "threads" and max(cells) < 10:
                    continue
                print(f"    {k}: " + " | ".join(f"{c:.0f}" for c in cells))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["program", "bare", "compare", "summary", "startup"])
    parser.add_argument("build")  # for "summary", the --json file of "compare"
    parser.add_argument("bench", nargs="?")
    parser.add_argument("--schedule", default="saved")
    parser.add_argument("--webkit-defaults", action="store_true")
    parser.add_argument("--ping", action="store_true")
    parser.add_argument("--before")
    parser.add_argument("--phases", action="store_true")  # one configuration of "compare"
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--json")  # "compare": every round's figures, written to this file
    parser.add_argument("--idle", type=float)
    parser.add_argument("--cpu", type=float)
    args = parser.parse_args()
    if args.what == "summary":
        with open(args.build) as f:
            got = json.load(f)
        report(got["rounds"], got["cpu_s"])
        return
    if args.what == "startup":
        startup(args)
        return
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
