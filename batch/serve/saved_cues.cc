#include "serve/saved_cues.h"

#include <cstdio>
#include <optional>
#include <sstream>

namespace subtext::batch::serve {
namespace {

// "HH:MM:SS,mmm --> HH:MM:SS,mmm" (a dot allowed for the comma), into milliseconds.
bool parse_times(const std::string& line, double& start, double& end) {
  int h1, m1, s1, ms1, h2, m2, s2, ms2;
  char c1, c2;
  int used = 0;
  if (std::sscanf(line.c_str(), "%d:%d:%d%c%d --> %d:%d:%d%c%d%n", &h1, &m1, &s1, &c1, &ms1, &h2,
                  &m2, &s2, &c2, &ms2, &used) != 10) {
    return false;
  }
  if ((c1 != ',' && c1 != '.') || (c2 != ',' && c2 != '.')) return false;
  start = ((h1 * 60.0 + m1) * 60 + s1) * 1000 + ms1;
  end = ((h2 * 60.0 + m2) * 60 + s2) * 1000 + ms2;
  return start >= 0 && end >= start;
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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      finish();
      continue;
    }
    double start, end;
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
