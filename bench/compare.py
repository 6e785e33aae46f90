#!/usr/bin/env python3
"""Mirrors a deterministic site with trawlex (designed defaults and fast mode), GNU Wget and Wget2
(one and eight threads), side by side, on tmpfs, served by nginx on 127.0.0.1.

Usage: compare.py TRAWLEX_BINARY [--pages N] [--runs R] [--only NAME,...]
The site: N pages in folders of 50 (each showing three of 100 shared images and one of 5 shared
style sheets, linking its neighbour and the start page), folder indexes, and a 5 MB page of
50,000 links to pages and images. Every tool saves the images and style sheets of every page.
Printed per tool: the medians over R rounds of wall time, user CPU, files saved (.jpg and .css),
peak RSS, and the ratios of wall time and user CPU to Wget2 with 8 threads. On two or more cores
nginx runs on the first and the tools on the others, so client and server never share a core.
Nothing is asserted.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PER_FOLDER = 50
IMAGES = 100
SHEETS = 5
BIG_LINKS = 50000


def make_site(root, pages):
    os.makedirs(os.path.join(root, "img"))
    os.makedirs(os.path.join(root, "css"))
    for i in range(IMAGES):
        with open(os.path.join(root, "img", "i%03d.jpg" % i), "wb") as f:
            f.write(bytes((i * 31 + k) % 256 for k in range(8192)))
    for i in range(SHEETS):
        with open(os.path.join(root, "css", "s%d.css" % i), "w") as f:
            f.write("body { margin: %dpx; }\n" % i * 40)
    folders = (pages + PER_FOLDER - 1) // PER_FOLDER
    with open(os.path.join(root, "index.htm"), "w") as f:
        f.write("<html><head><link rel=\"stylesheet\" href=\"css/s0.css\"></head><body>\n")
        f.write("<h1>Synthetic site</h1>\n<a href=\"big.htm\">all links</a>\n")
        for d in range(folders):
            f.write('<a href="f%03d/index.htm">folder %d</a>\n' % (d, d))
        f.write("</body></html>\n")
    with open(os.path.join(root, "big.htm"), "w") as f:
        f.write("<html><body>\n")
        for k in range(BIG_LINKS):
            p = k % pages
            f.write('<a href="f%03d/p%05d.htm">page %05d</a> <img src="img/i%03d.jpg">\n' %
                    (p // PER_FOLDER, p, p, k % IMAGES))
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
                f.write("<html><head><link rel=\"stylesheet\" href=\"../css/s%d.css\"></head>"
                        "<body><h1>Page %d</h1>\n" % (p % SHEETS, p))
                for k in (p % IMAGES, (p * 7 + 3) % IMAGES, (p * 13 + 5) % IMAGES):
                    f.write('<img src="../img/i%03d.jpg" alt="image %d">\n' % (k, k))
                f.write("<p>%s</p>\n" % ("Some filler text. " * 20))
                nxt = "p%05d.htm" % (p + 1) if p + 1 < last else "index.htm"
                f.write('<a href="%s">next</a> <a href="../index.htm">home</a>\n' % nxt)
                f.write("</body></html>\n")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_nginx(work, site, cores):
    port = free_port()
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""user root;
worker_processes 1;
daemon off;
pid %(w)s/nginx.pid;
error_log %(w)s/nginx-error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path %(w)s/body; proxy_temp_path %(w)s/proxy;
  fastcgi_temp_path %(w)s/fastcgi; uwsgi_temp_path %(w)s/uwsgi; scgi_temp_path %(w)s/scgi;
  server { listen 127.0.0.1:%(p)d; root %(s)s; }
}
""" % {"w": work, "p": port, "s": site})
    proc = subprocess.Popen(["/usr/sbin/nginx", "-c", conf, "-p", work],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=pin(cores))
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("compare: nginx did not start (see %s/nginx-error.log)" % work)


def pin(cores):
    """Runs the caller's children on `cores` only (where the machine lets us)."""
    def apply():
        if cores and hasattr(os, "sched_setaffinity"):
            os.sched_setaffinity(0, cores)
    return apply


def core_sets():
    """(server cores, client cores): apart when there are two or more."""
    cores = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
    if len(cores) < 2:
        return set(cores), set(cores)
    return {cores[0]}, set(cores[1:])


def run_measured(argv, cores, cwd=None):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd,
                            preexec_fn=pin(cores))
    _, status, usage = os.wait4(proc.pid, 0)
    return (time.monotonic() - start, usage.ru_utime, usage.ru_maxrss / 1024.0,
            os.waitstatus_to_exitcode(status))


def count_files(folder):
    return sum(1 for _, _, files in os.walk(folder) for name in files
               if name.endswith((".jpg", ".css")) and "/temp" not in _)


def trawlex_ini(path, base, out, extra):
    with open(path, "w") as f:
        f.write("[Options]\nLast=%sindex.htm\nOutDir=%s\nInclude=%s*\nAcceptExt=.jpg .css\n"
                "RecursionDepth=5\nThreads=4\nQuiet=1\n%s" % (base, out, base, extra))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("trawlex")
    ap.add_argument("--pages", type=int, default=int(os.environ.get("BENCH_PAGES", 2000)))
    ap.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", 3)))
    ap.add_argument("--only", default=os.environ.get("BENCH_ONLY", ""))
    args = ap.parse_args()
    for tool in ("wget", "wget2", "/usr/sbin/nginx"):
        if not shutil.which(tool):
            sys.exit("compare: %s is missing (make setup installs it)" % tool)

    tmpfs = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = tempfile.mkdtemp(prefix="trawlex-bench-", dir=tmpfs)
    try:
        site = os.path.join(work, "site")
        make_site(site, args.pages)
        server_cores, client_cores = core_sets()
        server, port = start_nginx(work, site, server_cores)
        base = "http://127.0.0.1:%d/" % port
        fast = ("PagePause=0\nPageCheck=0\nRevisitPages=0\nPageThreads=8\nThreads=8\n"
                "DebugLog=0\nAccurateLog=0\n")
        tools = [
            ("trawlex designed", lambda out: (trawlex_ini(out + ".ini", base, out, ""),
                                              [args.trawlex, out + ".ini"])[1]),
            ("trawlex fast", lambda out: (trawlex_ini(out + ".ini", base, out, fast),
                                          [args.trawlex, out + ".ini"])[1]),
            ("wget", lambda out: ["wget", "-q", "-r", "-l", "inf", "-np", "-e", "robots=off",
                                  "-A", "jpg,css,htm", "-P", out, base + "index.htm"]),
            ("wget2 1 thread", lambda out: ["wget2", "-q", "-r", "-l", "inf", "-np", "--robots=off",
                                            "--max-threads=1", "-A", "jpg,css,htm", "-P", out,
                                            base + "index.htm"]),
            ("wget2 8 threads", lambda out: ["wget2", "-q", "-r", "-l", "inf", "-np",
                                             "--robots=off", "--max-threads=8", "-A",
                                             "jpg,css,htm", "-P", out, base + "index.htm"]),
        ]
        if args.only:
            wanted = args.only.split(",")
            tools = [t for t in tools if t[0] in wanted or t[0] == "wget2 8 threads"]
        print("site: %d pages, %d images, %d style sheets, a page of %d links; nginx at %s; "
              "mirrors in %s; %d rounds; server on cores %s, tools on %s" %
              (args.pages, IMAGES, SHEETS, BIG_LINKS, base, tmpfs or "a temporary folder",
               args.runs, sorted(server_cores), sorted(client_cores)))
        results = {name: [] for name, _ in tools}
        try:
            for run in range(args.runs):
                for i, (name, argv) in enumerate(tools):
                    out = os.path.join(work, "out-%d-%d" % (i, run))
                    wall, user, mem, code = run_measured(argv(out), client_cores)
                    results[name].append((wall, user, count_files(out), mem, code))
                    shutil.rmtree(out, ignore_errors=True)
        finally:
            server.terminate()
            server.wait()

        ref = results["wget2 8 threads"]
        ref_wall = statistics.median(r[0] for r in ref)
        ref_user = statistics.median(r[1] for r in ref)
        print("%-18s %8s %8s %7s %8s %10s %10s %5s" % ("tool", "wall s", "user s", "files",
                                                       "peak MB", "wall x w2", "user x w2",
                                                       "exit"))
        for name, rows in results.items():
            wall = statistics.median(r[0] for r in rows)
            user = statistics.median(r[1] for r in rows)
            files = statistics.median(r[2] for r in rows)
            mem = statistics.median(r[3] for r in rows)
            codes = ",".join(sorted({str(r[4]) for r in rows}))
            print("%-18s %8.2f %8.2f %7d %8.1f %10.2f %10.2f %5s" %
                  (name, wall, user, files, mem, wall / ref_wall,
                   user / ref_user if ref_user else 0.0, codes))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
