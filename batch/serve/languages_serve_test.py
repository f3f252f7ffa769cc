#!/usr/bin/env python3
"""subtext-serve --lang, the real executable: a language whose Tesseract pack is missing is one
line on stderr naming the package, before anything is served; with --lang eng, the reading the
page starts (POST /api/run, as the page sends it) reads an English libass render with its
spaces, accents aside, as subtext-batch --lang eng does.
Usage: languages_serve_test.py SUBTEXT_SERVE WORK
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

LINES = [  # (from s, to s, text)
    (0.6, 2.4, "Nobody knows the way home."),
    (3.0, 4.6, "Wait! Don't open that door."),
    (5.2, 7.0, "It's 7:45, we're late again."),
]


def render(path):
    """Calm drifting colours, white Noto Sans with a black outline at the bottom, 720p."""
    ass = path + ".ass"
    with open(ass, "w", encoding="utf-8") as f:
        f.write("[Script Info]\nScriptType: v4.00+\nPlayResX: 1280\nPlayResY: 720\n\n"
                "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, OutlineColour, "
                "BackColour, Bold, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, "
                "MarginV\nStyle: Default,Noto Sans,40,&H00FFFFFF,&H00000000,&H00000000,0,1,2.5,0,"
                "2,60,60,40\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n")
        for start, end, text in LINES:
            f.write("Dialogue: 0,0:00:%05.2f,0:00:%05.2f,Default,%s\n" % (start, end, text))
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "gradients=s=1280x720:c0=0x1d2b3a:c1=0x3d5a6e:c2=0x6e5a40:n=3:speed=0.01:"
                    "r=25:seed=5", "-vf", f"ass={ass},format=yuv420p", "-t", "8",
                    "-c:v", "libx264", "-preset", "veryfast", path], check=True)


def request(port, method, path, token, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                 headers={"X-Subtext-Token": token})
    with urllib.request.urlopen(req, timeout=60) as reply:
        return json.loads(reply.read())


def main():
    exe, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    videos = os.path.join(work, "videos")
    os.makedirs(videos)

    missing = subprocess.run([exe, videos, "--no-open", "--lang", "eng+xx_nowhere"],
                             capture_output=True, text=True, timeout=60)
    lines = missing.stderr.strip().splitlines()
    assert missing.returncode == 1, missing
    assert len(lines) == 1 and "apt-get install tesseract-ocr-xx-nowhere" in lines[0], lines
    assert "serving" not in missing.stdout, missing.stdout

    render(os.path.join(videos, "film.mp4"))
    server = subprocess.Popen([exe, videos, "--no-open", "--lang", "eng"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        printed = server.stdout.readline()
        address = printed.split(" at ")[-1].strip()
        port = int(address.split(":")[2].split("/")[0])
        entry = address.split("token=")[1]
        token = request(port, "POST", "/api/session", entry)["token"]
        request(port, "POST", "/api/run", token, {"name": "film.mp4", "bands": [[0, 560, 1280, 720]]})
        deadline = time.monotonic() + 300
        while True:
            state = request(port, "GET", "/api/run", token)
            if not state["running"] or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        assert not state["running"], "the reading did not end within 5 minutes"
        assert not state["error"], state["error"]
        read = [(round(c["start_ms"]), c["text"]) for c in state["cues"]]
        assert [t for _, t in read] == [t for _, _, t in LINES], read
        for (start_ms, _), (start, _, _) in zip(read, LINES):
            # Every 0.5 s by default on the page: a start is found within a sample.
            assert abs(start_ms - 1000 * start) <= 520, read
    finally:
        server.terminate()
        server.wait(timeout=30)
    print("ok")


if __name__ == "__main__":
    main()
