#!/usr/bin/env python3
"""How much several instances on one shared job queue gain: 30 jobs against a site that answers
every request after 50 ms, taken by one instance and then by three (a front with its web server
and two workers), all on 127.0.0.1 with a redis-server of its own. Prints both times and the
speed-up; asserts nothing.

usage: many_machines.py TRAWLEX_BINARY
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import threading

from compare import free_port

JOBS = 30
DELAY = 0.05
IMAGES = 4


def wait_port(port, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


class SlowSite(BaseHTTPRequestHandler):
    """Every job is a page with IMAGES images; each answer comes after DELAY seconds."""

    def do_GET(self):
        time.sleep(DELAY)
        if self.path.endswith(".htm"):
            body = "".join('<img src="i%d.jpg">' % i for i in range(IMAGES)).encode()
            kind = "text/html"
        else:
            body = b"x" * 4096
            kind = "image/jpeg"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_instance(work, binary, name, redis_port, web_port):
    folder = os.path.join(work, name)
    os.makedirs(os.path.join(folder, "bin"))
    shutil.copy(binary, os.path.join(folder, "bin", "trawlex"))
    shutil.copytree(os.path.join(os.path.dirname(binary), "pages"),
                    os.path.join(folder, "bin", "pages"))
    ini = os.path.join(folder, "run.ini")
    with open(ini, "w") as f:
        f.write("[Options]\nLast=\nQuiet=1\nOutDir=%s/out\nEnableRemoteControl=1\n"
                "ServerBindIp=127.0.0.1\nServerBindPort=%d\nJobQueue=redis://127.0.0.1:%d\n"
                "InstanceName=%s\nDebugLog=0\nAccurateLog=0\nPagePause=0\nAcceptExt=.jpg\n"
                % (folder, web_port, redis_port, name))
    return subprocess.Popen([os.path.join(folder, "bin", "trawlex"), ini],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def api(port, path, body=None):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path),
                                     data=json.dumps(body).encode() if body else None)
    request.add_header("Authorization", "Basic " + base64.b64encode(b"user:mako").decode())
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read())


def run(binary, instances, site_port):
    work = tempfile.mkdtemp(prefix="trawlex-many-")
    redis_port, web_port = free_port(), free_port()
    redis = subprocess.Popen(["/usr/bin/redis-server", "--port", str(redis_port), "--bind",
                              "127.0.0.1", "--dir", work, "--save", "", "--appendonly", "no"],
                             stdout=subprocess.DEVNULL)
    processes = []
    try:
        wait_port(redis_port)
        processes.append(start_instance(work, binary, "front", redis_port, web_port))
        for n in range(1, instances):
            processes.append(start_instance(work, binary, "w%d" % n, redis_port, 0))
        wait_port(web_port)
        time.sleep(1.5)  # every instance has said it is there
        started = time.time()
        for i in range(JOBS):
            answer = api(web_port, "/api/jobs", {
                "urlstr": "http://127.0.0.1:%d/job%d/index.htm" % (site_port, i),
                "extensions": ".jpg", "recursion": 1})
            assert answer == {"queued": True}, answer
        while len(api(web_port, "/api/status")["finished"]) < JOBS:
            time.sleep(0.05)
        return time.time() - started
    finally:
        for p in processes:
            p.kill()
            p.wait()
        redis.kill()
        redis.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    binary = os.path.abspath(sys.argv[1])
    site = ThreadingHTTPServer(("127.0.0.1", 0), SlowSite)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    one = run(binary, 1, site.server_port)
    three = run(binary, 3, site.server_port)
    print("%d jobs of %d requests each, %d ms per request:" % (JOBS, IMAGES + 1, DELAY * 1000))
    print("  1 instance:  %.1f s" % one)
    print("  3 instances: %.1f s" % three)
    print("  speed-up:    %.2fx" % (one / three))
    site.shutdown()


if __name__ == "__main__":
    main()
