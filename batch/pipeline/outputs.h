#pragma once

#include <map>
#include <string>

#include "options/settings.h"

namespace subtext::batch {

// "-o -": the subtitles go to standard output.
inline constexpr char kStandardOutput[] = "-";

// Where each video's subtitles go, by video: -o's file (kStandardOutput for standard output)
// for the one video, or <video name>.<format> in --output-dir. Decided before any video is
// read, so that a batch that could not finish is refused at once. Throws Error when
// --output-dir is not a directory this process may write into, or when two videos would write
// the same file (the message names both).
std::map<std::string, std::string> output_paths(const BatchSettings& settings);

}  // namespace subtext::batch
