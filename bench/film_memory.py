#!/usr/bin/env python3
"""Tells a run's resident memory by the place in the video it was reading.

Usage: film_memory.py PACKETS RSS SECONDS
PACKETS: ffprobe's "pts_time,pos" of the video's packets; RSS: bench_tree.sh's samples with
MEASURE_FILE set ("seconds kib anon_kib file_kib bytes_read"); SECONDS: the video's length.
Prints the peak (KiB) of the samples read in the video's first half, of those in its second
half, and the video's time (s) where the highest sample was first reached ("-" when no sample
has a place).
"""
import bisect
import sys

packets_file, rss_file, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
packets = []
for line in open(packets_file):
    fields = line.strip().split(",")
    if len(fields) >= 2 and fields[0] not in ("", "N/A") and fields[1] not in ("", "N/A"):
        packets.append((int(fields[1]), float(fields[0])))
packets.sort()
places = [pos for pos, _ in packets]


def video_time(at):
    i = bisect.bisect_right(places, at) - 1
    return packets[max(i, 0)][1] if packets else 0.0


first = second = 0
peak, peak_at = -1, "-"
for line in open(rss_file):
    fields = line.split()
    if len(fields) < 5 or not fields[4].isdigit():
        continue
    kib, t = int(fields[1]), video_time(int(fields[4]))
    if t < seconds / 2:
        first = max(first, kib)
    else:
        second = max(second, kib)
    if kib > peak:
        peak, peak_at = kib, "%.0f" % t
print(first, second, peak_at)
