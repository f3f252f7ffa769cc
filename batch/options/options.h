#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "run/run_settings.h"

namespace subtext::batch {

// The value parsers of the command line, plain functions so that tests and fuzz targets call
// them directly. Each returns the parsed value or throws UsageError with a one-line message
// that names the option and what was wrong; none echoes more than the value it was given.

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// The bottom fifth of the frame, full width: read when the search finds no band.
struct BottomFifth {
  bool operator==(const BottomFifth&) const { return true; }
};
// --region auto, the default: the subtitle bands are to be found in the video itself.
struct FindBand {
  bool operator==(const FindBand&) const { return true; }
};
// "x1,y1,x2,y2" in pixels, brought into each frame by crop_rect (run/region.h).
using PixelRegion = std::vector<int64_t>;
using RegionChoice = std::variant<BottomFifth, WholeFrame, PixelRegion, FindBand>;

// "0" for the whole frame, "auto", or exactly four integers separated by commas (spaces
// around them allowed); negative numbers count back from the far edge as in crop_rect.
RegionChoice parse_region(const std::string& text);
// A region as text: its --region value ("0", "auto", "x1,y1,x2,y2"), or "bottom fifth".
std::string region_text(const RegionChoice& region);

// A sampling interval in seconds of video time: a plain decimal number above 0 and at most
// one hour ("0.5", "2", ".25").
double parse_every(const std::string& text);

enum class Format { srt, vtt, txt, ass };
Format parse_format(const std::string& text);  // "srt", "vtt", "txt" or "ass"
const char* extension_of(Format format);       // "srt", "vtt", "txt", "ass"

enum class EngineKind { local, cloud };
EngineKind parse_engine(const std::string& text);  // "local" or "cloud"

// --lang: the languages the lines are read in. "chi" is the PP-OCRv4 recogniser (the default);
// every other name is a Tesseract language pack's ("eng", "jpn", "chi_tra").
struct Languages {
  bool chinese = true;
  std::vector<std::string> tesseract;  // in the order given
  bool operator==(const Languages& o) const {
    return chinese == o.chinese && tesseract == o.tesseract;
  }
};
// Names of lower-case letters, digits and "_" joined by "+", each at most once: "chi", "eng",
// "eng+chi", "jpn+eng".
Languages parse_languages(const std::string& text);
// The languages as parse_languages takes them, Tesseract's first ("eng+chi").
std::string languages_text(const Languages& languages);

// "1" (general recognition) or "2" (high precision), as the cloud client's MS.
int64_t parse_precision(const std::string& text);

// --shard K/N: the K-th (1 to N) of N shares of the videos.
struct Shard {
  int64_t index = 1;
  int64_t count = 1;
  bool operator==(const Shard& o) const { return index == o.index && count == o.count; }
};
// Two whole numbers "K/N" with 1 <= K <= N <= 100000.
Shard parse_shard(const std::string& text);

}  // namespace subtext::batch
