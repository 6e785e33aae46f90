#!/usr/bin/env python3
"""What one large page costs: trawlex crawls a single page of SIZE MiB of distinct links (pages and
images, as a generated index would have them) at depth 1, served by nginx on 127.0.0.1, once as
designed and once with BrowsableCopy=1. Printed: peak RSS, the process without the page (a small
page of the same form), and the page's cost as a multiple of its size. Nothing is asserted.

Usage: page_cost.py TRAWLEX_BINARY [--mib N]
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the nginx set-up and the measured run are shared)


def make_page(path, size):
    line = '<a href="d%04d/page%07d.htm">page %d</a> <img src="img/%07d.jpg" alt="">\n'
    with open(path, "w") as f:
        f.write("<html><body>\n")
        written, k = 0, 0
        while written < size:
            text = line % (k % 1000, k, k, k)
            f.write(text)
            written += len(text)
            k += 1
        f.write("</body></html>\n")
    return k


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trawlex")
    ap.add_argument("--mib", type=int, default=int(os.environ.get("PAGE_MIB", 64)))
    args = ap.parse_args()
    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="trawlex-page-cost-", dir=tmpfs)
    try:
        site = os.path.join(work, "site")
        os.makedirs(site)
        links = make_page(os.path.join(site, "big.htm"), args.mib << 20)
        make_page(os.path.join(site, "small.htm"), 1024)
        server_cores, client_cores = compare.core_sets()
        server, port = compare.start_nginx(work, site, server_cores)
        base = "http://127.0.0.1:%d/" % port
        print("a page of %d MiB with %d links to pages and %d to images; nginx at %s" %
              (args.mib, links, links, base))
        print("%-16s %12s %12s %14s" % ("mode", "peak MB", "empty MB", "x page size"))
        try:
            for mode, extra in (("designed", ""), ("browsable copy", "BrowsableCopy=1\n")):
                peaks = []
                for page in ("small.htm", "big.htm"):
                    out = os.path.join(work, "out")
                    with open(out + ".ini", "w") as f:
                        f.write("[Options]\nLast=%s%s\nOutDir=%s\nInclude=%s*\nAcceptExt=.zip\n"
                                "RecursionDepth=1\nQuiet=1\nDebugLog=0\nAccurateLog=0\n"
                                "MaxPageSize=%d\n%s" % (base, page, out, base,
                                                        (args.mib + 1) << 20, extra))
                    _, _, peak, _ = compare.run_measured([args.trawlex, out + ".ini"],
                                                         client_cores)
                    peaks.append(peak)
                    shutil.rmtree(out, ignore_errors=True)
                cost = (peaks[1] - peaks[0]) / args.mib
                print("%-16s %12.1f %12.1f %14.2f" % (mode, peaks[1], peaks[0], cost))
        finally:
            server.terminate()
            server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
