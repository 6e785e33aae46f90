#!/usr/bin/env python3
"""Mirrors a deterministic synthetic site with trawlex and with GNU Wget, side by side.

Usage: compare.py TRAWLEX_BINARY [--pages N] [--runs R]
The site (N pages in folders of 50, each showing three of 100 shared images and linking its
neighbours) is served on 127.0.0.1 by tests/servers/http_server.py. Both tools grab the pages
two levels below the start page and every image they show. Printed: wall time, images saved and
peak memory per run, and the trawlex/wget ratio of the median times. Nothing is asserted.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "tests", "servers", "http_server.py")
PER_FOLDER = 50
IMAGES = 100


def make_site(root, pages):
    os.makedirs(os.path.join(root, "img"))
    for i in range(IMAGES):
        with open(os.path.join(root, "img", "i%03d.jpg" % i), "wb") as f:
            f.write(bytes((i * 31 + k) % 256 for k in range(2048)))
    folders = (pages + PER_FOLDER - 1) // PER_FOLDER
    with open(os.path.join(root, "index.htm"), "w") as f:
        f.write("<html><body><h1>Synthetic site</h1>\n")
        for d in range(folders):
            f.write('<a href="f%03d/index.htm">folder %d</a>\n' % (d, d))
        f.write("</body></html>\n")
    for d in range(folders):
        folder = os.path.join(root, "f%03d" % d)
        os.makedirs(folder)
        first, last = d * PER_FOLDER, min(pages, (d + 1) * PER_FOLDER)
        with open(os.path.join(folder, "index.htm"), "w") as f:
            f.write("<html><body>\n")
            for p in range(first, last):
                f.write('<a href="p%05d.htm">page %d</a>\n' % (p, p))
            f.write('<a href="../index.htm">home</a></body></html>\n')
        for p in range(first, last):
            with open(os.path.join(folder, "p%05d.htm" % p), "w") as f:
                f.write("<html><body><h1>Page %d</h1>\n" % p)
                for k in (p % IMAGES, (p * 7 + 3) % IMAGES, (p * 13 + 5) % IMAGES):
                    f.write('<img src="../img/i%03d.jpg" alt="image %d">\n' % (k, k))
                f.write("<p>%s</p>\n" % ("Some filler text. " * 20))
                f.write('<a href="p%05d.htm">next</a> <a href="../index.htm">home</a>\n' % (p + 1))
                f.write("</body></html>\n")


def run_measured(argv, env=None):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    return wall, usage.ru_maxrss / 1024.0, os.waitstatus_to_exitcode(status)


def count_images(folder):
    return sum(1 for _, _, files in os.walk(folder) for name in files if name.endswith(".jpg"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trawlex")
    ap.add_argument("--pages", type=int, default=int(os.environ.get("BENCH_PAGES", 2000)))
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 3)))
    args = ap.parse_args()
    if not shutil.which("wget"):
        sys.exit("compare: wget is missing (make setup installs it)")

    work = tempfile.mkdtemp(prefix="trawlex-bench-")
    try:
        site = os.path.join(work, "site")
        make_site(site, args.pages)
        routes = os.path.join(work, "routes.json")
        with open(routes, "w") as f:
            f.write("{}")
        server = subprocess.Popen(["/usr/bin/python3", SERVER, routes, site],
                                  stdout=subprocess.PIPE, text=True)
        port = int(server.stdout.readline())
        base = "http://127.0.0.1:%d/" % port
        print("site: %d pages, %d images, served at %s" % (args.pages, IMAGES, base))
        rows = {"trawlex": [], "wget": []}
        try:
            for run in range(args.runs):
                out = os.path.join(work, "trawlex-%d" % run)
                ini = os.path.join(work, "run.ini")
                with open(ini, "w") as f:
                    f.write("[Options]\nLast=%sindex.htm\nOutDir=%s\nInclude=%s*\n"
                            "AcceptExt=.jpg\nRecursionDepth=3\nThreads=4\nQuiet=1\n"
                            "DebugLog=0\nAccurateLog=0\n" % (base, out, base))
                wall, mem, code = run_measured([args.trawlex, ini])
                rows["trawlex"].append((wall, count_images(out), mem, code))

                out = os.path.join(work, "wget-%d" % run)
                wall, mem, code = run_measured(
                    ["wget", "-q", "-r", "-l", "2", "-p", "-np", "-A", "jpg,htm", "-e",
                     "robots=off", "-P", out, base + "index.htm"])
                rows["wget"].append((wall, count_images(out), mem, code))
        finally:
            server.kill()
            server.wait()

        print("%-8s %4s %10s %8s %12s %5s" % ("tool", "run", "wall s", "images", "peak MB", "exit"))
        for tool, results in rows.items():
            for i, (wall, images, mem, code) in enumerate(results):
                print("%-8s %4d %10.2f %8d %12.1f %5d" % (tool, i + 1, wall, images, mem, code))
        t = statistics.median(r[0] for r in rows["trawlex"])
        w = statistics.median(r[0] for r in rows["wget"])
        print("median wall time: trawlex %.2f s, wget %.2f s, ratio trawlex/wget %.2f" % (t, w, t / w))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
