#!/usr/bin/env python3
"""What adding a caption costs as the caption list grows: 300 captions of two
500-character fields (the longest a field may be) added through the remote
control, 50 at a time, with each block's time per addition and GET /api/state.
Run inside a display with a sound server:

    python3 bench/remote/caption_cost.py build/tavoria [captions, 300]
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    tavoria = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/tavoria")
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    port = free_port()
    work = tempfile.mkdtemp(prefix="tavoria-captions-")
    with open(os.path.join(work, "config.ini"), "wb") as f:
        f.write(("\ufeff[CONFIG]\r\nOutTextos=%s\r\n\r\n[REMOTO]\r\nEnabled=1\r\nPort=%d\r\n"
                 "Bind=127.0.0.1\r\n\r\n" % (work, port)).encode("utf-8"))
    desk = subprocess.Popen([tavoria], cwd=work, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    base = "http://127.0.0.1:%d" % port

    def post(path, body):
        req = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        t = time.perf_counter()
        try:
            with urllib.request.urlopen(req) as r:
                r.read()
                code = r.status
        except urllib.error.HTTPError as e:
            code = e.code
        return (time.perf_counter() - t) * 1000, code

    def get(path):
        t = time.perf_counter()
        with urllib.request.urlopen(base + path) as r:
            r.read()
        return (time.perf_counter() - t) * 1000

    try:
        for _ in range(120):
            try:
                get("/api/state")
                break
            except OSError:
                time.sleep(0.5)
        text = ("María José Fernández de Córdoba " * 16)[:500]
        ms, code = post("/api/captions", {"speaker": text + "x", "talk": text})
        print("a field of 501 characters: %d in %.1f ms" % (code, ms))
        added = 0
        while added < total:
            adds, codes = [], set()
            for _ in range(min(50, total - added)):
                ms, code = post("/api/captions",
                                {"speaker": text, "talk": text, "details": str(added)})
                added += 1
                adds.append(ms)
                codes.add(code)
                time.sleep(0.1)  # within one address's rate of orders
            states = [get("/api/state") for _ in range(10)]
            print("captions %4d: add p50 %6.1f ms, max %6.1f ms, answers %s; "
                  "GET /api/state p50 %5.1f ms" % (added, statistics.median(adds), max(adds),
                                                   sorted(codes), statistics.median(states)))
    finally:
        desk.terminate()
        desk.wait(30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
