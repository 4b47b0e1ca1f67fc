#!/usr/bin/env python3
"""Copies the same data with `vantrel copy -r`, `cp -a` and `rsync -a`, alternating the tools
run by run on fresh targets, and prints median wall times, their ratios to cp -a, and peak
memory (maximum resident set size of the copying process).

  bench/compare.py DATA_FOLDER [--vantrel build/release/vantrel] [--runs 5] [--sets small,large,mix]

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


def tools(vantrel, source, target):
    return {
        "vantrel": [vantrel, "copy", "-r", source, target],
        "vantrel --verify": [vantrel, "copy", "-r", "--verify", source, target],
        "cp -a": ["cp", "-a", source + "/.", target],
        "rsync -a": ["rsync", "-a", source + "/", target + "/"],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("--vantrel", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "vantrel"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sets", default="small,large,mix")
    parser.add_argument("--cold", action="store_true")
    args = parser.parse_args()
    vantrel = os.path.abspath(args.vantrel)
    scratch = tempfile.mkdtemp(prefix="vantrel-bench-", dir=args.data)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(scratch, "config"), XDG_CACHE_HOME=os.path.join(scratch, "cache"))
    try:
        for data_set in args.sets.split(","):
            source = os.path.join(args.data, data_set)
            times, memory = {}, {}
            for run in range(args.runs):
                names = list(tools(vantrel, source, "").keys())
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
                    elapsed, rss = timed(tools(vantrel, source, target)[name], env)
                    times.setdefault(name, []).append(elapsed)
                    memory[name] = max(memory.get(name, 0), rss)
                    shutil.rmtree(target)
            base = statistics.median(times["cp -a"])
            print(f"\n{data_set} ({args.runs} runs, median):")
            for name, values in times.items():
                median = statistics.median(values)
                print(f"  {name:18s} {median:8.3f} s   x{median / base:5.2f} of cp -a   peak {memory[name] / 1024:7.1f} MiB")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
