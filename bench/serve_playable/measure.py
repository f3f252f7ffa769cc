"""Has subtext-serve make the playable copy of each video in VIDEOS and prints the CPU its
ffmpeg took (the server's waited-for children, from /proc) per minute of video, beside ffmpeg
decoding the same video alone.
Usage: measure.py ADDRESS SERVER_PID VIDEOS SECONDS"""
import json
import os
import resource
import subprocess
import sys
import time
import urllib.error
import urllib.request

address, pid, videos, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
base = address.split('/?')[0]
entry = address.split('token=')[1]
TICK = os.sysconf('SC_CLK_TCK')


def call(path, body=None, token=''):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, method='POST' if data is not None or path == '/api/session' else 'GET',
                                     headers={'X-Subtext-Token': token, 'Content-Type': 'application/json', 'Origin': base})
    try:
        with urllib.request.urlopen(request) as reply:
            return json.load(reply)
    except urllib.error.HTTPError as error:
        sys.exit(f'{path}: {error.code} {error.read().decode()}')


def children_cpu():
    """CPU seconds of the server's children it has waited for (utime+stime of them)."""
    fields = open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / TICK


def decode_cpu(video):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-i', video, '-f', 'null', '-'], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


token = call('/api/session', token=entry)['token']
rows = []
for name in sorted(os.listdir(videos)):
    before = children_cpu()
    start = time.monotonic()
    while True:
        media = call('/api/media', {'name': name}, token)
        if media['ready']:
            break
        time.sleep(0.1)
    wall = time.monotonic() - start
    time.sleep(0.3)  # the server's waiting thread has reaped ffmpeg by now
    cpu = children_cpu() - before
    reference = decode_cpu(os.path.join(videos, name))
    rows.append((name, media['how'], cpu, wall, reference))

per_minute = 60 / seconds
print(f'{seconds:.0f} s of 1080p at 25 frames a second, CPU seconds per minute of video:')
print('| video | copy | CPU s per min (copy) | wall s per min (copy) | ffmpeg decode alone, CPU s per min | copy / decode |')
print('|---|---|---|---|---|---|')
for name, how, cpu, wall, reference in rows:
    print(f'| {name} | {how} | {cpu * per_minute:.2f} | {wall * per_minute:.1f} | '
          f'{reference * per_minute:.2f} | {cpu / reference:.2f} |')
