#pragma once

#include <string>
#include <vector>

#include "options/settings.h"

namespace subtext::batch {

// One video of the batch and where its subtitles go.
struct Input {
  std::string video;  // the path to open
  // The path below the directory it was found in (a file given itself: the path as given).
  // Names the video's share and, under a directory, its output's place below --output-dir.
  std::string key;
  std::string output;
  std::string error;  // not empty: the video is not read and this is its one error line
};

// Whether a file name ends in one of the extensions videos are read by from a directory
// (mp4, mkv, webm, mov, avi, ts, ...), in any case.
bool is_video_name(const std::string& name);

// The share (1 to count) a video's key falls in: from the key's SHA-256, so that it does not
// depend on the other videos, their order, the machine or the place a library is mounted at.
int64_t shard_of(const std::string& key, int64_t count);

// The batch's videos from the command line: a file stays as given, whatever its name; a
// directory gives the files in it with a video's name (and with `recursive` those in its
// subfolders; names starting with a dot are passed over), sorted by their path below it.
// Every share's videos: in_share keeps one share's. Each gets its output: -o, or
// <name>.<format> in --output-dir, below the subfolder it was found in. A directory that cannot
// be read or holds no video comes back with its error. Two videos with one output are
// check_outputs' to refuse.
std::vector<Input> batch_inputs(const BatchSettings& settings);

// The inputs of `shard` (all of them for 1/1); inputs with an error stay in every share.
std::vector<Input> in_share(std::vector<Input> inputs, const Shard& shard);

}  // namespace subtext::batch
