#!/usr/bin/env python3
"""Reads every regular file below a folder back from storage: its cached pages are dropped
first, so the read goes to the disk. With `cp -a` and `sync` before it, this is the floor that
`vantrel copy --verify` is measured against: copy, write out, read every copy back."""
import os
import sys


def main():
    for folder, _, files in os.walk(sys.argv[1]):
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            fd = os.open(path, os.O_RDONLY)
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                while os.read(fd, 1 << 20):
                    pass
            finally:
                os.close(fd)


if __name__ == "__main__":
    main()
