#pragma once

#include <optional>
#include <string>
#include <vector>

namespace subtext::batch {

// One sampled frame as the subtitle builder sees it.
struct Sample {
  double time_ms = 0;      // the frame's timestamp
  double boundary_ms = 0;  // when its picture began: time_ms, or the frame found between samples
  // The lines read in its band, top to bottom; nothing when the engine could not tell.
  std::optional<std::vector<std::string>> lines;
  // Whether the band's text looked different from the sample before: a different reading is
  // then a new subtitle, while readings of an unchanged picture only differ by noise.
  bool picture_changed = true;
  int track = 0;  // the band it was read in (Cue::track)
};

// Where a subtitle was read: its band in a frame of frame_width x frame_height pixels, with
// exclusive ends.
struct Place {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int frame_width = 0, frame_height = 0;
};

// One subtitle: shown from start_ms up to (not including) end_ms. Lines are joined by '\n'.
struct Cue {
  double start_ms = 0;
  double end_ms = 0;
  std::string text;
  int track = 0;               // the band it was read in, 0 for the first (or only) one
  std::optional<Place> place;  // nothing when read in whole frames
};

// The code points of a reading that tell it apart: all but white space and punctuation, with a
// dash between two Chinese characters taken for 一 (which the recogniser reads as one).
std::u32string significant_code_points(const std::string& utf8);

// The distance of two readings in code points, after leaving out white space and
// punctuation (a dropped 。 is noise), as edits (insert, delete, replace).
size_t reading_distance(const std::string& a, const std::string& b);

// Whether two readings differ only as OCR noise does: at most one edit, or at most
// kNoiseShare of the longer reading's code points.
constexpr double kNoiseShare = 0.25;
bool same_subtitle(const std::string& a, const std::string& b);

// Turns the samples of one video, in time order, into subtitles. A reading goes on the
// subtitle before it when it reads the same (up to spaces and punctuation), when only a stray
// line beside it came or went (a busy background), or when its picture did not change and it
// differs only by noise (same_subtitle). Once the picture changed, a different reading is a
// new piece, however short. One sample that lost a line (some lines left, or none while its
// picture did not change) between two equal readings does not cut the piece. An empty
// reading ends a piece; samples without a reading are passed over. A piece starts at the
// boundary of its first sample and ends at the boundary of the next sample that does not show
// it, or at `video_end_ms`. Pieces that touch and read as one held line (same_held_line, with
// frames of `frame_ms`: a partial re-read, a near-copy of a few frames, a long line read one
// character apart) are one subtitle; its text is the best of its readings (best_reading), each
// standing from its sample's boundary to the next's.
constexpr double kUsualFrameMs = 40;
std::vector<Cue> build_cues(const std::vector<Sample>& samples, double video_end_ms,
                            double frame_ms = kUsualFrameMs);

}  // namespace subtext::batch
