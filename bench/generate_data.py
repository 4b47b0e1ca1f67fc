#!/usr/bin/env python3
"""Makes the benchmark's source trees below a folder:

  small/   20,000 files of 1-16 KiB in 400 nested folders
  large/   a few large files (--large-mib each)
  mix/     a mix: 2,000 small files in 50 folders and two large files
  flat/    100,000 empty-ish files in one folder (memory check)

Contents are random so no file system can deduplicate or compress them away. A tree that
exists already is kept, so repeated runs reuse it.
"""
import argparse
import os
import random


def write(path, size, rng):
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))


def small_tree(root, files, folders, rng, low=1024, high=16384):
    per_folder = files // folders
    for i in range(folders):
        # Nest the folders four deep so the walk is a real tree, not one flat level.
        folder = os.path.join(root, f"d{i % 10}", f"e{i % 7}", f"f{i % 4}", f"g{i}")
        os.makedirs(folder, exist_ok=True)
        for j in range(per_folder):
            write(os.path.join(folder, f"file{j:04d}.dat"), rng.randint(low, high), rng)


def large_files(root, count, mib, rng):
    os.makedirs(root, exist_ok=True)
    block = rng.randbytes(1 << 20)
    for i in range(count):
        with open(os.path.join(root, f"large{i}.bin"), "wb") as f:
            for k in range(mib):
                # Each MiB differs a little, so the file is not one repeated block.
                f.write(block[:-8] + k.to_bytes(8, "little"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--large-count", type=int, default=3)
    parser.add_argument("--large-mib", type=int, default=512)
    parser.add_argument("--flat-files", type=int, default=100_000)
    args = parser.parse_args()
    rng = random.Random(20261212)
    plan = {
        "small": lambda p: small_tree(p, 20_000, 400, rng),
        "large": lambda p: large_files(p, args.large_count, args.large_mib, rng),
        "mix": lambda p: (small_tree(p, 2_000, 50, rng), large_files(os.path.join(p, "big"), 2, 128, rng)),
        "flat": lambda p: small_tree(p, args.flat_files, 1, rng, 0, 64),
    }
    for name, make in plan.items():
        path = os.path.join(args.folder, name)
        if os.path.isdir(path):
            print(f"{path}: exists, kept")
            continue
        os.makedirs(path)
        make(path)
        print(f"{path}: made")


if __name__ == "__main__":
    main()
