#!/usr/bin/env python3
"""Scores a transcript against the ground truth: exact lines and character error rate.

Lines are matched in order (longest common subsequence), so a line missed or read twice costs
only itself. The character error rate is the edit distance between the two texts, each with
its lines joined, over the length of the ground truth.
Usage: accuracy.py TRUTH TRANSCRIPT
"""
import sys


def lines_of(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def common_lines(a, b):
    table = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            table[i + 1][j + 1] = table[i][j] + 1 if x == y else max(table[i][j + 1], table[i + 1][j])
    return table[-1][-1]


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (x != y))
    return row[-1]


def main(truth_path, transcript_path):
    truth, transcript = lines_of(truth_path), lines_of(transcript_path)
    exact = common_lines(truth, transcript)
    reference = "".join(truth)
    cer = edit_distance(reference, "".join(transcript)) / max(1, len(reference))
    print(f"exact lines: {exact}/{len(truth)} (transcript has {len(transcript)} lines)")
    print(f"character error rate: {cer:.2%}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    main(*sys.argv[1:])
