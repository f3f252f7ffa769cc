/*
 * Turns the text of single option values into typed settings, and regions and languages back into
 * text. The parsers are independent of each other and keep no state; they share small helpers that
 * trim blanks, read strict whole numbers and quote a refused value. Text that does not fit the
 * grammar exactly is refused with a UsageError naming the option, not repaired.
 */
#include "options/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "common/one_line.h"

namespace subtext::batch {
namespace {

// In seconds, and itself accepted. The message in parse_every spells out 3600, so the two have to
// change together.
constexpr double kMaxEvery = 3600;

// Strips spaces and tabs only; a line break stays, and makes the value fail later.
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  // Blank text has to stop here: substr with npos as its start would throw out_of_range.
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A whole decimal integer with an optional sign, nothing else.
bool parse_integer(const std::string& text, int64_t& value) {
  if (text.empty()) return false;
  size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  // A sign with no digit after it is no number.
  if (digits == text.size()) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number. 99999999999999999999 passes the digit check above and is caught by this one.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  value = parsed;
  return true;
}

// A value as it may stand inside a one-line message: control characters become spaces and a
// long value is cut short.
std::string shown(const std::string& text) { return "\"" + one_line(text, 40) + "\""; }

}  // namespace

std::string region_text(const RegionChoice& region) {
  // The one result that parse_region does not take back; the others can be given to --region
  // again.
  if (std::holds_alternative<BottomFifth>(region)) return "bottom fifth";
  if (std::holds_alternative<WholeFrame>(region)) return "0";
  if (std::holds_alternative<FindBand>(region)) return "auto";
  std::string text;
  for (int64_t n : std::get<PixelRegion>(region)) {
    text += (text.empty() ? "" : ",") + std::to_string(n);
  }
  return text;
}

RegionChoice parse_region(const std::string& text) {
  const std::string value = trimmed(text);
  if (value == "0") return WholeFrame{};
  if (value == "auto") return FindBand{};
  PixelRegion region;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    int64_t number = 0;
    // For the last number comma is npos, and the huge length comma - start is cut by substr to the
    // rest of the text. An empty piece, as in 1,,3,4, fails in parse_integer.
    if (!parse_integer(trimmed(value.substr(start, comma - start)), number)) {
      throw UsageError("--region " + shown(text) +
                       ": expected x1,y1,x2,y2 (four integers in pixels), 0 or auto");
    }
    region.push_back(number);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Counted after the loop so that the message can tell how many came. 00 ends here too: it is not
  // the text 0, so it is read as a region of one number.
  if (region.size() != 4) {
    throw UsageError("--region " + shown(text) + ": expected four numbers x1,y1,x2,y2, got " +
                     std::to_string(region.size()));
  }
  return region;
}

double parse_every(const std::string& text) {
  const std::string value = trimmed(text);
  bool digit = false;
  int points = 0;
  for (char c : value) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else {
      // Either value alone fails the test below. The scan keeps strtod from seeing forms it would
      // accept, such as 1e3, inf or nan.
      digit = false;
      points = 2;
      break;
    }
  }
  // -1 stands for a malformed text, so that bad grammar and bad range share one refusal: .25 gives
  // 0.25, while 1..2 has two points and gives -1.
  const double seconds = (digit && points <= 1) ? std::strtod(value.c_str(), nullptr) : -1;
  if (!(seconds > 0) || seconds > kMaxEvery) {
    throw UsageError("--every " + shown(text) +
                     ": expected a number of seconds above 0 and at most 3600, such as 0.5");
  }
  return seconds;
}

Format parse_format(const std::string& text) {
  if (text == "srt") return Format::srt;
  if (text == "vtt") return Format::vtt;
  if (text == "txt") return Format::txt;
  if (text == "ass") return Format::ass;
  throw UsageError("--format " + shown(text) + ": expected srt, vtt, txt or ass");
}

const char* extension_of(Format format) {
  // Without a default label, a compiler that checks switches over enums can point out a Format
  // added later; unhandled, it would get srt.
  switch (format) {
    case Format::vtt:
      return "vtt";
    case Format::txt:
      return "txt";
    case Format::ass:
      return "ass";
    case Format::srt:
      break;
  }
  return "srt";
}

EngineKind parse_engine(const std::string& text) {
  if (text == "local") return EngineKind::local;
  if (text == "cloud") return EngineKind::cloud;
  throw UsageError("--engine " + shown(text) + ": expected local or cloud");
}

Languages parse_languages(const std::string& text) {
  // Starts without Chinese because a default Languages has it on, and eng alone would then mean
  // both.
  Languages languages{false, {}};
  std::vector<std::string> seen;
  size_t start = 0;
  while (true) {
    const size_t plus = text.find('+', start);
    // A trailing + leaves one more, empty name, so eng+ is refused.
    const std::string name = text.substr(start, plus == std::string::npos ? plus : plus - start);
    // The cast is needed because isalpha is undefined for negative char values. ENG passes isalpha
    // and fails on the lower-case test; 1eng fails on its first character.
    const bool well_formed = !name.empty() && name.size() <= 16 &&
                             std::isalpha(static_cast<unsigned char>(name[0])) &&
                             std::all_of(name.begin(), name.end(), [](char c) {
                               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                             });
    if (!well_formed) {
      throw UsageError("--lang " + shown(text) +
                       ": expected language names such as chi, eng or jpn, joined by +");
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      throw UsageError("--lang " + shown(text) + ": " + name + " is named twice");
    }
    seen.push_back(name);
    // Only the exact name sets the flag: chi_tra goes to Tesseract. The place of chi in the list
    // is not kept, so chi+eng equals eng+chi.
    if (name == "chi") {
      languages.chinese = true;
    } else {
      languages.tesseract.push_back(name);
    }
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return languages;
}

std::string languages_text(const Languages& languages) {
  std::string text;
  for (const std::string& name : languages.tesseract) text += (text.empty() ? "" : "+") + name;
  if (languages.chinese) text += text.empty() ? "chi" : "+chi";
  return text;
}

int64_t parse_precision(const std::string& text) {
  if (text == "1") return 1;
  if (text == "2") return 2;
  throw UsageError("--precision " + shown(text) + ": expected 1 (general) or 2 (high precision)");
}

Shard parse_shard(const std::string& text) {
  const size_t slash = text.find('/');
  Shard shard;
  // The order matters: without a slash, slash + 1 would wrap round to 0. parse_integer allows a
  // sign, so + is refused separately, while a minus falls to the range tests. In 1/3/5 the second
  // part is 3/5, which is no integer.
  if (slash == std::string::npos || !parse_integer(text.substr(0, slash), shard.index) ||
      !parse_integer(text.substr(slash + 1), shard.count) || shard.count < 1 ||
      shard.count > 100000 || shard.index < 1 || shard.index > shard.count || text[0] == '+' ||
      text[slash + 1] == '+') {
    throw UsageError("--shard " + shown(text) +
                     ": expected K/N, the K-th of N shares counted from 1, such as 2/8");
  }
  return shard;
}

}  // namespace subtext::batch
