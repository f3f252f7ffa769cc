#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options/options.h"

namespace subtext::batch {

// Everything the command line decides, fixed for the whole run.
struct BatchSettings {
  std::vector<std::string> videos;
  EngineKind engine = EngineKind::local;
  std::string models_dir;  // empty: the built-in default
  Languages languages;     // --lang; the local engine's only
  std::string credentials_file = "百度ak和sk.txt";
  int64_t precision = 1;
  double every_s = 0;  // --every; 0: every frame is followed
  RegionChoice region = FindBand{};
  bool exact_times = false;  // every frame is followed even with --every
  Format format = Format::srt;
  std::optional<std::string> output_file;  // -o, one video only
  std::string output_dir = ".";
  bool quiet = false;
  bool preview = false;
  // --find-region VIDEO: only find that video's subtitle band, print it and draw it into
  // find_region_image (empty: default_region_image of the video).
  std::optional<std::string> find_region_video;
  std::string find_region_image;
  // Long runs and batches: continue an interrupted video from its state file; leave videos
  // whose output is complete; read directories for videos below them too; append one JSON
  // line per video to `report`; take only one share of the videos.
  bool resume = false;
  bool skip_existing = false;
  bool recursive = false;
  std::string report;  // empty: no report
  Shard shard;
};

// What parse_command_line decided: run with the settings, or print `text` on standard output
// and exit 0 (--help, --version).
struct CommandLine {
  BatchSettings settings;
  std::optional<std::string> print_and_exit;
};

// Parses argv. Throws UsageError for anything that is not a valid command (unknown option,
// bad value, no video, -o with several videos or a directory, --find-region with other
// videos); the message
// is one line.
CommandLine parse_command_line(int argc, const char* const* argv);

// The version string printed by --version.
extern const char kVersion[];

}  // namespace subtext::batch
