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
