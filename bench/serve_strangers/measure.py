"""The page's request timed against strangers holding connections (bench/serve_strangers.sh).

Usage: measure.py ADDRESS STRANGERS
"""
import http.client
import json
import socket
import statistics
import sys
import threading
import time
import urllib.parse

address, strangers = sys.argv[1], int(sys.argv[2])
parts = urllib.parse.urlsplit(address)
port = parts.port
entry = urllib.parse.parse_qs(parts.query)["token"][0]


def request(method, path, token):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request(method, path, headers={"X-Subtext-Token": token})
    reply = connection.getresponse()
    body = reply.read()
    connection.close()
    return reply.status, body


status, body = request("POST", "/api/session", entry)
# A server from before the page was given a key of its own takes the printed one.
token = json.loads(body)["token"] if status == 200 else entry


def timed(times=20):
    """Median and worst seconds of the page's request, and how many of them failed."""
    took, failed = [], 0
    for _ in range(times):
        start = time.monotonic()
        try:
            status, _ = request("GET", "/api/videos", token)
        except OSError:
            status = None
        took.append(time.monotonic() - start)
        failed += status != 200
    return statistics.median(took), max(took), failed


def hold(count):
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"G")
        held.append(s)
    return held


reference = timed()
held = hold(strangers)
idle = timed()
stop = threading.Event()


def churn():
    """Strangers opening connections as fast as they can, each sending one byte."""
    while not stop.is_set():
        for s in hold(10):
            held.append(s)
        while len(held) > strangers:
            held.pop(0).close()


thread = threading.Thread(target=churn)
thread.start()
busy = timed()
stop.set()
thread.join()
for s in held:
    s.close()

print("page request, median and worst of 20, failures (median's ratio to the reference's):")
for name, (median, worst, failed) in [("alone (reference)", reference),
                                      (f"{strangers} idle strangers", idle),
                                      (f"{strangers} strangers reconnecting", busy)]:
    print(f"  {name:32} {median * 1000:8.1f} ms {worst * 1000:8.1f} ms {failed:3} failed"
          f"   x{median / reference[0]:.1f}")
