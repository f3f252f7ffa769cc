/*
 * Reads SRT text line by line into cues. The optional cue in parse_srt is the whole state:
 * parse_times opens it, later lines add to its text, and an empty line or the end of the input
 * closes it.
 */
#include "serve/saved_cues.h"

#include <optional>
#include <regex>
#include <sstream>

namespace subtext::batch::serve {
namespace {

// "H:MM:SS,mmm --> H:MM:SS,mmm" (a dot allowed for the comma, and one to three digits of
// fraction, "1,5" being half a second), into milliseconds; minutes and seconds below 60.
bool parse_times(const std::string& line, double& start, double& end) {
  static const std::regex kTimes(
      R"(^\s*(\d{1,3}):([0-5]\d):([0-5]\d)[,.](\d{1,3})\s*-->\s*(\d{1,3}):([0-5]\d):([0-5]\d)[,.](\d{1,3})(\s.*)?$)");
  std::smatch m;
  if (!std::regex_match(line, m, kTimes)) return false;
  // Groups 1 to 4 hold the start and 5 to 8 the end. The fraction is padded on the right, so "5"
  // becomes 500 ms and "05" becomes 50.
  auto at = [&m](int first) {
    std::string fraction = m[first + 3].str();
    fraction.resize(3, '0');
    return ((std::stod(m[first].str()) * 60 + std::stod(m[first + 1].str())) * 60 +
            std::stod(m[first + 2].str())) *
               1000 +
           std::stod(fraction);
  };
  start = at(1);
  end = at(5);
  return end >= start;
}

}  // namespace

std::vector<Cue> parse_srt(const std::string& text) {
  std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
  std::vector<Cue> cues;
  std::istringstream in(body);
  std::string line;
  std::optional<Cue> cue;
  auto finish = [&] {
    if (cue) cues.push_back(*cue);
    cue.reset();
  };
  while (std::getline(in, line)) {
    // Stripped before the empty check, or a CRLF blank line would not end its block.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      finish();
      continue;
    }
    double start, end;
    // Inside an open cue a time line is plain text.
    if (!cue && line.find("-->") != std::string::npos && parse_times(line, start, end)) {
      cue = Cue{start, end, ""};
    } else if (cue) {
      cue->text += (cue->text.empty() ? "" : "\n") + line;
    }
  }
  finish();
  return cues;
}

}  // namespace subtext::batch::serve
