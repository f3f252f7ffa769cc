"""Scoring shared by the benchmark scorers: how far a written text is from the drawn one."""


def distance(a, b):
    """The edit distance between two texts, in characters (spaces and line breaks count)."""
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[-1]


def error_rate(edits, chars):
    """Edits per drawn character, in percent (0 when nothing was drawn)."""
    return 100.0 * edits / max(chars, 1)


def _ass_ms(text):
    h, m, s = text.split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * 1000)


def read_ass_cues(path):
    """The cues of an ASS file (ffmpeg's conversion of an SRT): start and end in ms, and text."""
    cues = []
    for line in open(path, encoding="utf-8"):
        if line.startswith("Dialogue:"):
            fields = line[len("Dialogue:"):].strip().split(",", 9)
            cues.append({"start": _ass_ms(fields[1]), "end": _ass_ms(fields[2]),
                         "text": fields[9].replace("\\N", "\n")})
    return cues
