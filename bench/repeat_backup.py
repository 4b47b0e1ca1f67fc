#!/usr/bin/env python3
"""A backup run again: `vantrel copy -r --changed-only` over a target that already holds the
copy, against `rsync -a` over its own complete copy (its quick check of size and time), and
against the first copy that made the target. Rounds alternate the two tools; each round first
changes the modification time of --changed per cent of the source files (0: nothing changed),
so both tools have the same files to copy again.

  bench/repeat_backup.py DATA_FOLDER [--set small] [--runs 7] [--changed 0] [--vantrel build/release/vantrel]

Prints the medians, the ratios to rsync -a and to vantrel's first copy, and the peak memory.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

from compare import timed  # the peak of the command alone, and its time


def files_below(folder):
    return [os.path.join(root, name) for root, _, names in os.walk(folder) for name in names]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("--set", default="small")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--changed", type=float, default=0.0, help="per cent of the files changed before each round")
    parser.add_argument("--vantrel", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "vantrel"))
    args = parser.parse_args()
    vantrel = os.path.abspath(args.vantrel)
    source = os.path.join(args.data, args.set)
    scratch = tempfile.mkdtemp(prefix="vantrel-repeat-", dir=args.data)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_CACHE_HOME=os.path.join(scratch, "cache"))
    ours, theirs = os.path.join(scratch, "vantrel"), os.path.join(scratch, "rsync")
    commands = {
        "vantrel --changed-only": [vantrel, "copy", "-r", "--changed-only", source, ours],
        "rsync -a": ["rsync", "-a", source + "/", theirs + "/"],
    }
    try:
        firsts = []
        for _ in range(3):  # the first copy, to compare against: median of three
            shutil.rmtree(ours, ignore_errors=True)
            os.makedirs(ours)
            subprocess.run(["sync"], check=True)
            firsts.append(timed(commands["vantrel --changed-only"], env)[0])
        os.makedirs(theirs)
        timed(commands["rsync -a"], env)
        files = files_below(source)
        rng = random.Random(7)
        times, memory = {}, {}
        for run in range(args.runs):
            now = time.time() + run  # a new time each round: the chosen files differ from both copies
            for path in rng.sample(files, int(len(files) * args.changed / 100)):
                os.utime(path, (now, now))
            subprocess.run(["sync"], check=True)
            names = list(commands) if run % 2 == 0 else list(reversed(commands))
            for name in names:
                elapsed, rss = timed(commands[name], env)
                times.setdefault(name, []).append(elapsed)
                memory[name] = max(memory.get(name, 0), rss)
        first = statistics.median(firsts)
        rsync = statistics.median(times["rsync -a"])
        print(f"\n{args.set}, {args.changed:g} % changed ({args.runs} runs, median; first copy {first:.3f} s):")
        for name, values in times.items():
            median = statistics.median(values)
            print(f"  {name:24s} {median:8.3f} s   x{median / rsync:5.2f} of rsync -a   x{median / first:5.3f} of the first copy"
                  f"   peak {memory[name] / 1024:6.1f} MiB")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
