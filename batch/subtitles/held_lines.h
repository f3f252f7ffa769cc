#pragma once

#include <string>
#include <vector>

#include "subtitles/subtitles.h"

namespace subtext::batch {

// One reading of a subtitle and how long it stood: from its sample's boundary to the next's.
struct HeldReading {
  std::string text;  // lines joined by '\n'
  double ms = 0;
};

// A subtitle as the samples cut it, with every reading it was given.
struct Piece {
  Cue cue;  // its text is not chosen yet
  std::vector<HeldReading> readings;
};

// Whether `part` reads as a piece of `whole` that lost its head or tail (something crossed the
// line, its edge faded): the same number of lines, and its code points (up to spaces and
// punctuation) a run of those of `whole`, at least kPartialLength of them and at least half as
// many (so "你好" stays apart from "你好吗", and "走" from "我们走吧").
constexpr size_t kPartialLength = 3;
bool partial_reading(const std::string& part, const std::string& whole);

// Whether two readings are a near-copy of each other: they differ by at most kNoiseShare of the
// longer one's code points, and not in every code point of the shorter (so "好" is no copy of
// "好的").
bool near_copy(const std::string& a, const std::string& b);

// A piece shorter than this many frames is a few frames of a picture in passing.
constexpr double kFewFrames = 4;

// Whether `later`, which starts where `earlier` ends, is the same held subtitle read again: one
// is a partial reading of the other, or one is shorter than kFewFrames and their readings are
// near-copies. Two different lines in a row, however short, and a real short line after a long
// one stay apart.
bool same_held_line(const Piece& earlier, const Piece& later, double frame_ms);

// Whether two readings are one line of kLongLine code points or more (up to spaces and
// punctuation) read with one character different.
constexpr size_t kLongLine = 5;
bool one_character_apart(const std::string& a, const std::string& b);

// The reading a subtitle is given: the one that the most time agrees with, counting for each
// reading how long it and every partial reading of it stood (a line whose head something hid
// for a while still reads whole). Readings that agree as long, up to one frame of `frame_ms`,
// are tied: the one with fewer lines wins (a stray line is background), then the one with more
// code points (more of the line read), then the first.
std::string best_reading(const std::vector<HeldReading>& readings, double frame_ms);

// A cue shorter than this many frames that no longer cue reads is a glimpse in passing.
constexpr double kGlimpseFrames = 3;

// The pieces of one band, in time order, as cues. A run of pieces that touch one another is one
// cue when each is one held line with any piece of the run before it (same_held_line), or is
// one_character_apart from one of them with the run going on right after it (a misreading
// inside a held line), or when the run's first piece, following no other, is one character
// apart from the longer piece right after it (a misreading while the line settled). A line
// changed by one character that stays is another line. The cue goes from the first piece's
// start to the last one's end, with the best reading of them all. A cue shorter than
// kGlimpseFrames whose text no reading of a longer cue confirms is left out.
std::vector<Cue> join_held_lines(const std::vector<Piece>& pieces, double frame_ms);

}  // namespace subtext::batch
