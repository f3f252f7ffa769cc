#include "subtitles/subtitle_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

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

// "H:MM:SS.cc", the time form of ASS events, rounded to the centisecond.
std::string ass_time(double ms) {
  const long long cs = std::max(0LL, std::llround(ms / 10));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%02lld", cs / 360000, cs / 6000 % 60,
                cs / 100 % 60, cs % 100);
  return buffer;
}

// A cue's text as ASS event text: lines broken by \N, and braces, which would open override
// tags, as their full-width forms.
std::string ass_text(const std::string& text) {
  std::string out;
  for (char c : cue_text(text)) {
    if (c == '\n') {
      out += "\\N";
    } else if (c == '{') {
      out += "｛";
    } else if (c == '}') {
      out += "｝";
    } else {
      out += c;
    }
  }
  return out;
}

// The override that puts a cue where it was read: a band in the top third of the frame holds its
// lines from its top (alignment 8), one in the bottom third from its bottom (2), one between
// them around its middle (5); horizontally centred on the band.
std::string ass_place(const Place& p) {
  const int middle_x = (p.x1 + p.x2) / 2;
  const int middle_y = (p.y1 + p.y2) / 2;
  int align = 5, y = middle_y;
  if (middle_y * 3 < p.frame_height) {
    align = 8;
    y = p.y1;
  } else if (middle_y * 3 > 2 * p.frame_height) {
    align = 2;
    y = p.y2;
  }
  return "{\\an" + std::to_string(align) + "\\pos(" + std::to_string(middle_x) + "," +
         std::to_string(y) + ")}";
}

std::string ass_file(const std::vector<Cue>& cues) {
  int width = 0, height = 0, line = 0;
  for (const Cue& cue : cues) {
    if (!cue.place) continue;
    width = cue.place->frame_width;
    height = cue.place->frame_height;
    // One line of a one- or two-line band, to size the font like the drawn one.
    line = std::max(line, (cue.place->y2 - cue.place->y1) / 2);
  }
  if (width <= 0 || height <= 0) {
    width = 1920;
    height = 1080;
  }
  const int size = line > 0 ? line : height / 18;
  std::string out =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(width) +
      "\nPlayResY: " + std::to_string(height) +
      "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
      "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,Noto Sans CJK SC," +
      std::to_string(size) +
      ",&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,0,2,20,20," +
      std::to_string(height / 20) +
      ",1\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  for (const Cue& cue : cues) {
    const double start = std::round(cue.start_ms);
    const double end = std::max(std::round(cue.end_ms), start + 10);
    out += "Dialogue: " + std::to_string(cue.track) + "," + ass_time(start) + "," + ass_time(end) +
           ",Default,,0,0,0,," + (cue.place ? ass_place(*cue.place) : "") + ass_text(cue.text) +
           "\n";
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
  if (format == Format::ass) return ass_file(cues);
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
  std::filesystem::path name = std::filesystem::path(video).filename();
  return (std::filesystem::path(dir) / name.replace_extension(extension)).string();
}

}  // namespace subtext::batch
