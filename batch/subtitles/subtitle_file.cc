#include "subtitles/subtitle_file.h"

#include <cmath>
#include <cstdio>

namespace subtext::batch {
namespace {

// The lines of a cue on one line, for the plain-text format.
std::string lines_joined(std::string text) {
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// A cue text must not hold an empty line: in SRT and WebVTT it would end the cue.
std::string cue_text(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (out.empty() || out.back() == '\n')) continue;
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// WebVTT cue text is markup: & starts a character reference and < a tag, and > is escaped
// too so that no "-->" is read as a timing line.
std::string vtt_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string timestamp(double ms, char decimal_mark) {
  const long long total = std::max(0LL, std::llround(ms));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%c%03lld", total / 3600000,
                total / 60000 % 60, total / 1000 % 60, decimal_mark, total % 1000);
  return buffer;
}

std::string format_subtitles(const std::vector<Cue>& cues, Format format, bool whole_frame) {
  std::string out;
  if (format == Format::vtt) out = "WEBVTT\n\n";
  int number = 0;
  for (const Cue& cue : cues) {
    if (format == Format::txt) {
      out += whole_frame ? cue.text + "\n\n" : lines_joined(cue.text) + "\n";
      continue;
    }
    const double start = std::round(cue.start_ms);
    const double end = std::max(std::round(cue.end_ms), start + 1);
    const char mark = format == Format::srt ? ',' : '.';
    if (format == Format::srt) out += std::to_string(++number) + "\n";
    out += timestamp(start, mark) + " --> " + timestamp(end, mark) + "\n";
    out += (format == Format::vtt ? vtt_escaped(cue_text(cue.text)) : cue_text(cue.text)) + "\n\n";
  }
  return out;
}

std::string output_path_for(const std::string& video, const std::string& dir,
                            const std::string& extension) {
  std::string name = video;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (const size_t slash = name.rfind('/'); slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  std::string base = dir;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + name + "." + extension;
}

}  // namespace subtext::batch
