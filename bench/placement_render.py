#!/usr/bin/env python3
"""Renders the placement benchmark: short videos that look like real ones, each with its truth.

Usage: placement_render.py OUT_DIR [CASE...]
Each case is a photograph from plasma-workspace-wallpapers, panned and zoomed by ffmpeg, with
subtitles and non-subtitle text drawn by libass from an ASS file in real styles and places.
Writes OUT_DIR/<case>.mp4 (and .h264 for the raw-stream cases), OUT_DIR/<case>.json with the
truth: the subtitle cues (text with '\n' between drawn lines, start and end in ms of the first
and past the last frame showing them, track), and for each track the band that holds it
(x1, y1, x2, y2) for the run given the right band.
"""
import glob
import json
import math
import os
import subprocess
import sys

FPS = 25
FONT = "Noto Sans CJK SC"
CHINESE = [l.strip() for l in open(os.path.join(os.path.dirname(__file__), "..", "local_ocr",
                                                "demo", "subtitles.txt"), encoding="utf-8")
           if l.strip()]
ENGLISH = [
    "I'm going grocery shopping.", "Do you want some milk?", "We have to leave before dark.",
    "The train is about to depart.", "Thank you for waiting so long.", "Nobody knows the way home.",
    "Keep your eyes on the road.", "It was a long winter that year.", "She never said a word.",
    "Let me tell you a story.", "Wait for me at the station.", "This is not what I expected.",
]


# The wallpapers of the package that are photographs (the others are drawn graphics).
PHOTOS = ["Autumn", "BytheWater", "ColdRipple", "DarkestHour", "EveningGlow", "FallenLeaf", "Kite",
          "Path", "summer_1am"]


def wallpapers():
    found = []
    for name in PHOTOS:
        found += glob.glob("/usr/share/wallpapers/%s/contents/images/1920x1080.*" % name)
    if not found:
        sys.exit("no photographs in /usr/share/wallpapers: install plasma-workspace-wallpapers")
    return found


def ass_time(seconds):
    cs = int(round(seconds * 100))
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)


def frame_ms(seconds, after=False):
    """The time of the first frame at or after `seconds` (libass shows an event on the frames
    whose time t satisfies start <= t < end, in centiseconds)."""
    frame = math.ceil(round(seconds * FPS, 6))
    return round(1000 * frame / FPS)


class Case:
    def __init__(self, name, width, height, seconds, picture=None):
        self.name, self.width, self.height, self.seconds = name, width, height, seconds
        # The moving picture's place inside the frame (letterbox and pillarbox leave bars).
        self.picture = picture or (0, 0, width, height)
        self.styles = {}
        self.events = []  # (layer, start, end, style, text)
        self.cues = []
        self.bands = {}
        self.raw = False
        # The moving picture: a panned photograph, or an ffmpeg source filter (testsrc2).
        self.source = None
        self.keyint = 250
        self.shots = 1  # photographs shown one after the other, each for an equal stretch
        self.drawn = ""  # ffmpeg filters drawing over the subtitles (a frame counter)

    def style(self, name, size, align, margin_v, colour="&H00FFFFFF", outline=2.0, bold=0,
              back="&H80000000", border_style=1, shadow=0.0, outline_colour="&H00000000"):
        self.styles[name] = ("Style: %s,%s,%d,%s,&H000000FF,%s,%s,%d,0,0,0,100,100,0,0,"
                             "%d,%.1f,%.1f,%d,20,20,%d,1" %
                             (name, FONT, size, colour, outline_colour, back, bold, border_style,
                              outline, shadow, align, margin_v))

    def subtitle(self, track, style, start, end, lines, fade=None, band=None):
        text = "\\N".join(lines)
        if fade:
            text = "{\\fad(%d,%d)}" % fade + text
        self.events.append((0, start, end, style, text))
        self.cues.append({"text": "\n".join(lines), "start_ms": frame_ms(start),
                          "end_ms": frame_ms(end), "track": track})

    def other(self, start, end, text, style="Other"):
        self.events.append((1, start, end, style, text))

    def band(self, track, y1, y2, x1=0, x2=None):
        self.bands[track] = [x1, y1, self.width if x2 is None else x2, y2]

    def ass(self):
        out = ["[Script Info]", "ScriptType: v4.00+", "PlayResX: %d" % self.width,
               "PlayResY: %d" % self.height, "WrapStyle: 2", "ScaledBorderAndShadow: yes", "",
               "[V4+ Styles]",
               "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
               "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
               "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding"]
        out += list(self.styles.values())
        out += ["", "[Events]",
                "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text"]
        for layer, start, end, style, text in self.events:
            out.append("Dialogue: %d,%s,%s,%s,,0,0,0,,%s" %
                       (layer, ass_time(start), ass_time(end), style, text))
        return "\n".join(out) + "\n"


def crossing_shapes(case, start, end, y, scale=1.0, bar_after=1.0):
    """Shapes that cross a line at height y behind it (events before the line's are drawn under
    it), from start to end: a light disc one way, and from bar_after seconds later a dark bar the
    other way; scale sizes both."""
    def n(v):
        return int(round(v * scale))
    w = case.width
    case.events.append((0, start, end, "Shape",
                        "{\\move(%d,%d,%d,%d)\\c&HE0E0E0&\\p1}m 0 0 b %d 0 %d %d 0 %d b -%d %d -%d 0 "
                        "0 0{\\p0}" % (-n(80), y - n(30), w + n(80), y - n(40), n(60), n(60), n(60),
                                       n(60), n(60), n(60), n(60))))
    case.events.append((0, start + bar_after, end, "Shape",
                        "{\\move(%d,%d,%d,%d)\\c&H302010&\\p1}m 0 0 l %d 0 %d %d 0 %d{\\p0}" %
                        (w + n(40), y - n(50), -n(60), y - n(40), n(40), n(40), n(90), n(90))))


def timeline(seconds, first=0.6, shown=2.4, gap=0.6, offset=0):
    t, k = first, offset
    while t + shown <= seconds - 0.2:
        yield k, t, t + shown
        t += shown + gap
        k += 1


def logo_styles(case):
    # Non-subtitle text in the styles of channel logos, watermarks, signs and titles.
    case.style("Other", 24, 7, 10, colour="&H00FFFFFF", outline=1.0)


def build_cases():
    cases = []

    c = Case("bottom_logo", 854, 480, 40)
    c.style("Sub", 30, 2, 24)
    logo_styles(c)
    for k, s, e in timeline(40):
        c.subtitle("bottom", "Sub", s, e, [CHINESE[k % 20]])
    c.other(0, 40, "{\\an9\\pos(840,12)\\fs26\\b1}星光影视 HD")
    c.other(0, 40, "{\\an5\\pos(640,300)\\fs34\\alpha&H90&}@星光影视官方")
    c.band("bottom", 480 - 24 - 48, 480 - 14)
    cases.append(c)

    c = Case("top", 854, 480, 30)
    c.style("Sub", 30, 8, 20)
    logo_styles(c)
    for k, s, e in timeline(30, offset=3):
        c.subtitle("top", "Sub", s, e, [CHINESE[k % 20]])
    c.other(0, 3.5, "{\\an5\\pos(427,300)\\fs64\\b1\\fad(300,300)}长夜将尽")
    c.band("top", 8, 20 + 50)
    cases.append(c)

    c = Case("vertical_middle", 540, 960, 30)
    c.style("Sub", 34, 2, 300)
    logo_styles(c)
    for k, s, e in timeline(30, offset=6):
        c.subtitle("middle", "Sub", s, e, [CHINESE[k % 20][:10]])
    c.other(0, 30, "{\\an5\\pos(515,480)\\frz90\\fs28\\alpha&H60&}抖音号 starlight2024")
    c.band("middle", 960 - 300 - 56, 960 - 300 + 12)
    cases.append(c)

    c = Case("vertical_letterbox", 540, 960, 30, picture=(0, 328, 540, 304))
    c.style("Sub", 26, 2, 960 - 328 - 304 + 14)
    logo_styles(c)
    for k, s, e in timeline(30, offset=9):
        c.subtitle("inside", "Sub", s, e, [CHINESE[k % 20][:12]])
    c.other(0, 30, "{\\an7\\pos(16,250)\\fs30\\b1}今日影院")
    c.band("inside", 632 - 14 - 44, 632 - 4)
    cases.append(c)

    c = Case("letterbox_bar", 854, 480, 30, picture=(0, 60, 854, 360))
    c.style("Sub", 28, 2, 14, outline=1.5)
    logo_styles(c)
    for k, s, e in timeline(30, offset=12):
        c.subtitle("bar", "Sub", s, e, [CHINESE[k % 20]])
    c.other(0, 30, "{\\an9\\pos(840,66)\\fs22\\alpha&H50&}HD 1080P")
    c.band("bar", 480 - 14 - 46, 480 - 4)
    cases.append(c)

    c = Case("two_layers", 854, 480, 40)
    c.style("Sub", 30, 2, 24)
    c.style("Top", 24, 8, 16, colour="&H0000FFFF")
    for k, s, e in timeline(40):
        c.subtitle("bottom", "Sub", s, e, [CHINESE[k % 20]])
    for k, s, e in timeline(40, first=1.8, shown=3.6, gap=1.5, offset=2):
        c.subtitle("top", "Top", s, e, [ENGLISH[k % 12]])
    c.band("bottom", 480 - 24 - 48, 480 - 14)
    c.band("top", 6, 16 + 42)
    cases.append(c)

    c = Case("bilingual", 854, 480, 30)
    c.style("Sub", 30, 2, 20)
    logo_styles(c)
    for k, s, e in timeline(30, shown=2.6, gap=0.4, offset=4):
        c.subtitle("bottom", "Sub", s, e, [CHINESE[k % 20], "{\\fs22}" + ENGLISH[k % 12]],
                   fade=(150, 150))
    c.cues = [dict(q, text=q["text"].replace("{\\fs22}", "")) for q in c.cues]
    c.other(0, 30, "{\\an7\\pos(12,12)\\fs24\\b1}CH 8")
    c.band("bottom", 480 - 20 - 84, 480 - 10)
    cases.append(c)

    c = Case("short_fade", 640, 360, 10)
    c.style("Sub", 26, 2, 18)
    c.subtitle("bottom", "Sub", 1.0, 4.0, [CHINESE[6]], fade=(300, 300))
    c.subtitle("bottom", "Sub", 5.5, 8.5, [ENGLISH[5]], fade=(300, 300))
    c.band("bottom", 360 - 18 - 42, 360 - 8)
    cases.append(c)

    c = Case("scene_text", 854, 480, 40)
    c.style("Sub", 30, 2, 24)
    logo_styles(c)
    for k, s, e in timeline(40, offset=7):
        c.subtitle("bottom", "Sub", s, e, [CHINESE[k % 20]])
    c.other(0, 40, "{\\an7\\pos(14,12)\\fs24\\b1}新闻频道")
    c.other(2, 14, "{\\an5\\move(150,200,700,230)\\fs36\\b1\\c&H0030FF&}便利店 24小时")
    c.other(20, 32, "{\\an5\\move(650,150,250,170)\\fs30\\c&H20E0FF&}HOTEL 酒店")
    c.other(0, 4, "{\\an5\\pos(427,220)\\fs72\\b1\\fad(500,500)}第一集")
    c.band("bottom", 480 - 24 - 48, 480 - 14)
    cases.append(c)

    c = Case("shot_change", 854, 480, 30)
    c.style("Sub", 30, 2, 24)
    c.style("Low", 30, 2, 70)
    for k, s, e in timeline(30, offset=10):
        c.subtitle("bottom", "Sub" if s < 15 else "Low", s, e, [CHINESE[k % 20]])
    c.band("bottom", 480 - 70 - 48, 480 - 14)
    cases.append(c)

    c = Case("raw_stream", 854, 480, 20)
    c.style("Sub", 30, 2, 24)
    for k, s, e in timeline(20, offset=14):
        c.subtitle("bottom", "Sub", s, e, [CHINESE[k % 20]])
    c.band("bottom", 480 - 24 - 48, 480 - 14)
    c.raw = True
    cases.append(c)
    return cases


def photo_motion(pw, ph):
    """The filters that turn one photograph into a pw x ph picture panned and slowly zoomed like
    a camera move (the photograph is decoded and scaled once, larger than its place, then
    repeated)."""
    big_w, big_h = int(pw * 1.5) // 2 * 2, int(ph * 1.5) // 2 * 2
    return ("scale=%d:%d,loop=loop=-1:size=1,zoompan=z='1.2+0.15*sin(on/150)':d=1:s=%dx%d:fps=%d"
            ":x='(iw-iw/zoom)*(0.5+0.45*sin(on/125))':y='(ih-ih/zoom)*(0.5+0.45*cos(on/175))',"
            "setsar=1" % (big_w, big_h, pw, ph, FPS))


def write_truth(case, video, out_dir):
    with open(os.path.join(out_dir, case.name + ".json"), "w", encoding="utf-8") as f:
        json.dump({"video": os.path.basename(video), "seconds": case.seconds,
                   "cues": case.cues, "bands": case.bands}, f, ensure_ascii=False, indent=1)


def picture_chain(case, inputs):
    """The filters that make the moving picture from `inputs` (one per shot), ending in [p]."""
    _, _, pw, ph = case.picture
    if case.source:
        return "[0:v]setsar=1[p]"
    motion = photo_motion(pw, ph)
    if len(inputs) == 1:
        return "[0:v]%s[p]" % motion
    # One photograph per shot, cut one after the other.
    shot = case.seconds / len(inputs)
    parts = ["[%d:v]%s,trim=duration=%.3f,setpts=PTS-STARTPTS[s%d]" % (i, motion, shot, i)
             for i in range(len(inputs))]
    joined = "".join("[s%d]" % i for i in range(len(inputs)))
    return ";".join(parts) + ";%sconcat=n=%d:v=1:a=0[p]" % (joined, len(inputs))


def render(case, photos, out_dir):
    ass_path = os.path.join(out_dir, case.name + ".ass")
    with open(ass_path, "w", encoding="utf-8") as f:
        f.write(case.ass())
    px, py, pw, ph = case.picture
    if case.source:
        joiner = ":" if "=" in case.source else "="
        inputs = ["-f", "lavfi", "-i", "%s%ss=%dx%d:r=%d" % (case.source, joiner, pw, ph, FPS)]
    else:
        inputs = [arg for photo in photos for arg in ("-i", photo)]
    chain = "%s;[p]pad=%d:%d:%d:%d:black,subtitles=filename='%s'%s[v]" % (
        picture_chain(case, inputs[1::2]), case.width, case.height, px, py, ass_path,
        "," + case.drawn if case.drawn else "")
    video = os.path.join(out_dir, case.name + (".h264" if case.raw else ".mp4"))
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y"] + inputs + ["-filter_complex", chain, "-map", "[v]", "-t", str(case.seconds),
           "-r", str(FPS), "-c:v", "libx264", "-preset", "faster", "-crf", "22",
           "-pix_fmt", "yuv420p", "-g", str(case.keyint)]
    if case.raw:
        cmd += ["-f", "h264"]
    subprocess.run(cmd + [video], check=True)
    write_truth(case, video, out_dir)


def main():
    out_dir = sys.argv[1]
    wanted = sys.argv[2:]
    photos = wallpapers()
    os.makedirs(out_dir, exist_ok=True)
    # The cases of captions that change place, of counters and of one-character lines.
    from placement_places import place_cases
    for i, case in enumerate(build_cases() + place_cases()):
        if wanted and case.name not in wanted:
            continue
        shots = [sorted(photos)[(i + k) % len(photos)] for k in range(case.shots)]
        render(case, shots, out_dir)
        print(case.name, flush=True)


if __name__ == "__main__":
    main()
