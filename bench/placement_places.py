"""The placement benchmark's cases of captions that change place, of text that counts and of
one-character lines (rendered by placement_render.py with its other cases).

- shot_heights: box captions beside the speaker, a different height and side per shot (three
  heights over six shots, a photograph per shot).
- left_aligned, right_aligned: lines aligned to the bottom left or right over a photograph.
- short_two_thirds: an 18-second vertical clip with two key frames, subtitles at two thirds of
  the height.
- moves_up: bottom subtitles whose last line is drawn higher, in a shot of its own.
- tall_moves_up, tall_drama_middle: vertical dramas (480x854) under a channel name, the last line
  drawn higher in a shot of its own; lines in the middle beside a running clock.
- same_text_layers: the same lines drawn twice, one above the other, each with its own timing.
- clock_alone, clock_beside: ffmpeg's testsrc2 (a running timecode) alone, and with bottom
  subtitles and a frame counter in a corner.
- one_character: 37 one-character interjections in four fonts, outlined, over a flat colour
  and over a photograph.
"""
from placement_render import CHINESE, ENGLISH, Case, timeline

# Common one-character lines of Chinese dialogue.
INTERJECTIONS = "嗯啊哦喂吗哥嘿对好走哈呢吧呀哎唉咦哇诶行滚坐看听说不要我谁停来去快是嘛噢哼"
FONTS = ["Noto Sans CJK SC", "WenQuanYi Zen Hei", "AR PL UKai CN", "Noto Serif CJK SC"]


def shot_heights():
    c = Case("shot_heights", 854, 480, 36)
    c.shots = 6
    c.style("Bubble", 28, 5, 0, border_style=3, outline=6)
    # Per shot: the caption's centre (x, y); three heights, each on either side.
    places = [(300, 400), (560, 130), (330, 260), (560, 400), (300, 130), (540, 260)]
    heights = {400: "low", 260: "middle", 130: "high"}
    for k, s, e in timeline(36, first=0.5, shown=2.2, gap=0.8):
        x, y = places[int(s // 6)]
        c.subtitle(heights[y], "Bubble", s, e, ["{\\pos(%d,%d)}" % (x, y) + CHINESE[k % 20][:9]])
    c.cues = [dict(q, text=q["text"].split("}")[-1]) for q in c.cues]
    for y, track in heights.items():
        c.band(track, y - 30, y + 30)
    return c


def aligned(name, align, side):
    c = Case(name, 854, 480, 30)
    c.shots = 2
    c.style("Sub", 30, align, 24)
    for k, s, e in timeline(30, offset=3 if align == 1 else 8):
        text = CHINESE[k % 20] if k % 3 else ENGLISH[k % 12]
        c.subtitle(side, "Sub", s, e, [text])
    c.band(side, 480 - 24 - 48, 480 - 14)
    return c


def short_two_thirds():
    c = Case("short_two_thirds", 540, 960, 18)
    c.keyint = 250  # key frames at 0 and 10 s only
    c.style("Sub", 34, 2, 960 // 3 - 20)
    for k, s, e in timeline(18, first=0.4, shown=2.0, gap=0.4, offset=5):
        c.subtitle("two_thirds", "Sub", s, e, [CHINESE[k % 20][:11]])
    c.band("two_thirds", 640 - 20 - 58, 640 - 20 + 14)
    return c


def moves_up():
    c = Case("moves_up", 854, 480, 30)
    c.shots = 3
    c.style("Sub", 30, 2, 24)
    c.style("High", 30, 2, 150)
    lines = list(timeline(30, offset=2))
    for k, s, e in lines:
        last = k == lines[-1][0]
        c.subtitle("high" if last else "bottom", "High" if last else "Sub", s, e,
                   [CHINESE[k % 20]])
    c.band("bottom", 480 - 24 - 48, 480 - 14)
    c.band("high", 480 - 150 - 48, 480 - 150 + 10)
    return c


def same_text_layers():
    c = Case("same_text_layers", 854, 480, 30)
    c.style("Sub", 30, 2, 24)
    c.style("Upper", 30, 2, 66, colour="&H0000FFFF")
    for k, s, e in timeline(30, offset=4):
        c.subtitle("lower", "Sub", s, e, [CHINESE[k % 20]])
        c.subtitle("upper", "Upper", s + 0.4, e - 0.3, [CHINESE[k % 20]])
    c.band("lower", 480 - 24 - 48, 480 - 14)
    c.band("upper", 480 - 66 - 44, 480 - 66 + 2)
    return c


def clocks():
    alone = Case("clock_alone", 854, 480, 60)
    alone.source = "testsrc2"
    alone.style("Sub", 30, 2, 24)
    beside = Case("clock_beside", 854, 480, 30)
    beside.source = "testsrc2"
    beside.style("Sub", 30, 2, 24)
    for k, s, e in timeline(30, offset=11):
        beside.subtitle("bottom", "Sub", s, e, [CHINESE[k % 20]])
    beside.band("bottom", 480 - 24 - 48, 480 - 14)
    # A frame counter in the top right corner, changing every frame.
    beside.drawn = ("drawtext=font='Noto Sans Mono':text='%{frame_num}':x=w-130:y=16:"
                    "fontsize=30:fontcolor=white:borderw=2")
    return [alone, beside]


def one_character(name, source):
    c = Case(name, 854, 480, len(INTERJECTIONS) * 1.4 + 0.4)
    c.source = source
    c.shots = 2
    c.style("Sub", 40, 2, 30)
    for k, s, e in timeline(c.seconds, first=0.4, shown=1.0, gap=0.4):
        ch = INTERJECTIONS[k]
        c.subtitle("bottom", "Sub", s, e, ["{\\fn%s}%s" % (FONTS[k % len(FONTS)], ch)])
    c.cues = [dict(q, text=q["text"].split("}")[-1]) for q in c.cues]
    c.band("bottom", 480 - 30 - 62, 480 - 18)
    return c


def tall_moves_up():
    # A vertical drama: lines in the lower middle under a channel name, the last one drawn higher
    # in a shot of its own.
    c = Case("tall_moves_up", 480, 854, 24)
    c.shots = 3
    c.style("Sub", 28, 2, 200)
    c.style("High", 28, 2, 420)
    c.style("Other", 22, 7, 10, outline=1.0)
    c.other(0, 24, "{\\an7\\pos(12,12)\\b1}星光短剧")
    lines = list(timeline(24, shown=2.2, gap=0.6, offset=5))
    for k, s, e in lines:
        last = k == lines[-1][0]
        c.subtitle("high" if last else "low", "High" if last else "Sub", s, e,
                   [CHINESE[k % 20][:12]])
    c.band("low", 854 - 200 - 44, 854 - 200 + 8)
    c.band("high", 854 - 420 - 44, 854 - 420 + 8)
    return c


def tall_drama_middle():
    # A vertical drama with its lines in the middle, a channel name and a running clock.
    c = Case("tall_drama_middle", 480, 854, 24)
    c.shots = 2
    c.style("Sub", 28, 2, 380)
    c.style("Other", 22, 7, 10, outline=1.0)
    c.other(0, 24, "{\\an7\\pos(12,12)\\b1}星光短剧")
    c.drawn = ("drawtext=font='Noto Sans Mono':text='%{pts\\:hms}':x=w-170:y=16:"
               "fontsize=22:fontcolor=white:borderw=2")
    for k, s, e in timeline(24, shown=2.0, gap=0.5):
        c.subtitle("middle", "Sub", s, e, [CHINESE[k % 20][:12]])
    c.band("middle", 854 - 380 - 44, 854 - 380 + 8)
    return c


def place_cases():
    return ([shot_heights(), aligned("left_aligned", 1, "left"),
             aligned("right_aligned", 3, "right"), short_two_thirds(), moves_up(),
             same_text_layers(), tall_moves_up(), tall_drama_middle()] + clocks() +
            [one_character("one_character_flat", "color=c=0x5a7a4a"),
             one_character("one_character_photo", None)])
