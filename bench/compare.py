#!/usr/bin/env python3
"""Copies the same data with `vantrel copy -r` (several files at once as it chooses, and one at
a time), `cp -a` and `rsync -a`, alternating the tools run by run on fresh targets, and prints
median wall times, their ratios to cp -a and rsync -a, and peak memory (maximum resident set
size of the copying process). `vantrel --verify` is also set against its floor: `cp -a`, `sync`,
then every copy read back from storage (bench/read_back.py).

  bench/compare.py DATA_FOLDER [--vantrel build/release/vantrel] [--before OTHER_BUILD] [--runs 5]
                   [--sets small,large,mix,flat]

With --before, another build of vantrel (the one before a change) runs in the same rounds, so
a change is measured against its base on the same machine at the same time.

Targets are made and deleted outside the timed part. Caches stay warm unless --cold is given
(then the page cache is dropped before every run; needs root).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def steady_memory():
    # Memory here is backed lazily; touching a block first steadies the timings. It is done in
    # a process of its own, so the copying process never inherits that block in its peak.
    subprocess.run(["python3", "-c", "b = bytearray(256 << 20)\nfor i in range(0, len(b), 4096): b[i] = 1"],
                   check=True)


def timed(command, env):
    # GNU time reports the peak of the command alone; a fork of this Python process would
    # count Python's own memory in the child's peak.
    report = tempfile.NamedTemporaryFile(mode="r", suffix=".time")
    start = time.monotonic()
    process = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M"] + command,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = time.monotonic() - start
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed with {process.returncode}: {process.stderr.decode(errors='replace')}")
    return elapsed, int(report.read().split()[-1])  # KiB


READ_BACK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_back.py")


def tools(vantrel, source, target, before=None):
    named = {}
    if before:
        named["before: vantrel"] = [before, "copy", "-r", source, target]
        named["before: --threads 1"] = [before, "copy", "-r", "--threads", "1", source, target]
    return {
        **named,
        "vantrel": [vantrel, "copy", "-r", source, target],
        "vantrel --threads 1": [vantrel, "copy", "-r", "--threads", "1", source, target],
        "vantrel --verify": [vantrel, "copy", "-r", "--verify", source, target],
        "cp -a": ["cp", "-a", source + "/.", target],
        "rsync -a": ["rsync", "-a", source + "/", target + "/"],
        "verify floor": ["sh", "-c", f"cp -a '{source}/.' '{target}' && sync && python3 '{READ_BACK}' '{target}'"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("--vantrel", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "vantrel"))
    parser.add_argument("--before", help="another build of vantrel, run in the same rounds")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sets", default="small,large,mix,flat")
    parser.add_argument("--cold", action="store_true")
    args = parser.parse_args()
    vantrel = os.path.abspath(args.vantrel)
    before = os.path.abspath(args.before) if args.before else None
    scratch = tempfile.mkdtemp(prefix="vantrel-bench-", dir=args.data)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_CACHE_HOME=os.path.join(scratch, "cache"))
    try:
        for data_set in args.sets.split(","):
            source = os.path.join(args.data, data_set)
            times, memory = {}, {}
            for run in range(args.runs):
                names = list(tools(vantrel, source, "", before).keys())
                # Alternate the order run by run so no tool always runs on a warmer machine.
                names = names[run % len(names):] + names[:run % len(names)]
                for name in names:
                    target = os.path.join(scratch, "target")
                    os.makedirs(target)
                    # The previous run's writes (and deletes) reach the disk before this run starts,
                    # so no run pays for another's writeback.
                    subprocess.run(["sync"], check=True)
                    if args.cold:
                        drop_caches()
                    steady_memory()
                    elapsed, rss = timed(tools(vantrel, source, target, before)[name], env)
                    times.setdefault(name, []).append(elapsed)
                    memory[name] = max(memory.get(name, 0), rss)
                    shutil.rmtree(target)
            cp = statistics.median(times["cp -a"])
            rsync = statistics.median(times["rsync -a"])
            floor = statistics.median(times["verify floor"])
            print(f"\n{data_set} ({args.runs} runs, median{', cold' if args.cold else ', warm'}):")
            for name, values in times.items():
                median = statistics.median(values)
                against_floor = f"   x{median / floor:5.2f} of the floor" if name == "vantrel --verify" else ""
                print(f"  {name:20s} {median:8.3f} s   x{median / cp:5.2f} of cp -a   x{median / rsync:5.2f} of rsync -a"
                      f"   peak {memory[name] / 1024:7.1f} MiB{against_floor}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
