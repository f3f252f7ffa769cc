#pragma once

#include <string>

#include "options/settings.h"
#include "pipeline/inputs.h"

namespace subtext::batch {

// "-o -": the subtitles go to standard output.
inline constexpr char kStandardOutput[] = "-";

// Refuses, before any video is read, a batch that could not finish: throws Error when
// --output-dir (unless -o is given) is not a directory this process may write into, or when two
// of `inputs` would write the same file (the message names both). When some inputs were found
// in a directory, --output-dir is made first if it is missing, as their subfolders are.
void check_outputs(const BatchSettings& settings, const std::vector<Input>& inputs);

// The inputs of settings.shard, once check_outputs has accepted those of every share: two
// videos in different shares that would write one file are refused in each share alike.
std::vector<Input> checked_inputs(const BatchSettings& settings);

}  // namespace subtext::batch
