#!/usr/bin/env python3
"""subtext-serve's languages, the real executable: a language of --lang whose Tesseract pack is
missing is one line on stderr naming the package, before anything is served; --lang is the
default the page is offered, beside chi and the packs installed; a reading the page starts in
English (POST /api/run with "lang": "eng", as the page sends it) on a server started in
Chinese reads an English libass render with its spaces, as subtext-batch --lang eng does; a
"lang" not offered is a 400 with one line saying why.
Usage: languages_serve_test.py SUBTEXT_SERVE WORK
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.error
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


def refused(port, path, token, body):
    """The status and error of a request the server refuses."""
    try:
        request(port, "POST", path, token, body)
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read())["error"]
    raise AssertionError(f"{path} {body} was accepted")


class Server:
    """subtext-serve over `videos` with `args`, its page's token traded for the printed one."""

    def __init__(self, exe, videos, *args):
        self.process = subprocess.Popen([exe, videos, "--no-open", *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        address = self.process.stdout.readline().split(" at ")[-1].strip()
        self.port = int(address.split(":")[2].split("/")[0])
        self.token = request(self.port, "POST", "/api/session", address.split("token=")[1])["token"]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=30)


def finished(server):
    """The last run's state once it has ended (5 minutes at most)."""
    deadline = time.monotonic() + 300
    while True:
        state = request(server.port, "GET", "/api/run", server.token)
        if not state["running"] or time.monotonic() > deadline:
            return state
        time.sleep(0.5)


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
    with Server(exe, videos, "--lang", "jpn+eng") as server:
        offered = request(server.port, "GET", "/api/languages", server.token)
        assert offered["default"] == "jpn+eng", offered
        assert offered["choices"][0] == "chi" and "eng" in offered["choices"], offered

    with Server(exe, videos) as server:
        port, token = server.port, server.token
        offered = request(port, "GET", "/api/languages", token)
        assert offered["default"] == "chi", offered
        band = [[0, 560, 1280, 720]]
        bad = [  # ("lang" sent, a piece of the one-line error)
            ("xx_nowhere", "lang xx_nowhere: no Tesseract pack of that name is installed"),
            ("osd", "lang osd: no Tesseract pack"),
            ("../../../etc/passwd", "expected language names such as chi, eng or jpn"),
            ("eng; rm -rf /", "expected language names"),
            ("eng+eng", "eng is named twice"),
            ("", "expected language names"),
            (7, "lang is a string"),
            ({"eng": True}, "lang is a string"),
        ]
        for lang, why in bad:
            for path, body in [("/api/run", {"name": "film.mp4", "bands": band, "lang": lang}),
                               ("/api/folder", {"names": ["film.mp4"], "lang": lang})]:
                status, error = refused(port, path, token, body)
                assert status == 400 and why in error and "\n" not in error, (path, lang, error)
        assert request(port, "GET", "/api/run", token)["run"] == 0, "a refused run was started"

        started = request(port, "POST", "/api/run", token,
                          {"name": "film.mp4", "bands": band, "lang": "eng"})
        assert started["lang"] == "eng", started
        state = finished(server)
        assert not state["running"], "the reading did not end within 5 minutes"
        assert not state["error"], state["error"]
        assert state["lang"] == "eng", state
        read = [(round(c["start_ms"]), c["text"]) for c in state["cues"]]
        assert [t for _, t in read] == [t for _, _, t in LINES], read
        for (start_ms, _), (start, _, _) in zip(read, LINES):
            # Every 0.5 s by default on the page: a start is found within a sample.
            assert abs(start_ms - 1000 * start) <= 520, read

        # Without a "lang", a reading is in the server's own languages.
        request(port, "POST", "/api/run", token, {"name": "film.mp4", "bands": band})
        request(port, "POST", "/api/stop", token, {})
        assert finished(server)["lang"] == "chi"
    print("ok")


if __name__ == "__main__":
    main()
