#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal, as a person at a terminal would, and prints what the
terminal received, then "exit N" on a line of its own.

usage: pty_run.py PROGRAM [ARG...]
"""
import os
import pty
import select
import subprocess
import sys


def main():
    master, slave = pty.openpty()
    proc = subprocess.Popen(sys.argv[1:], stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    received = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the program closed the terminal
                break
            if not data:
                break
            received += data
        elif proc.poll() is not None:
            break
    proc.wait()
    sys.stdout.write(received.decode("latin-1"))
    sys.stdout.write("\nexit %d\n" % proc.returncode)


if __name__ == "__main__":
    main()
