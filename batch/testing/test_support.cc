/*
 * Helpers that drive ffmpeg from both ends: one burns text into a generated picture, another
 * converts a subtitle file to ASS and parses the dialogue lines into cues. Both build a shell
 * command and turn a nonzero exit into an exception. Beside them are a calculation of frame times
 * and a scoped change of an environment variable.
 */
#include "testing/test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace subtext::batch::testing {

using subtext::testing::TempDir;
using subtext::testing::write_file;

void render_video(const std::string& path, const VideoLook& look,
                  const std::vector<ShownLine>& lines) {
  TempDir dir;
  // A filter that does nothing, so each line can be appended after a comma and the chain stays
  // valid with no lines.
  std::string filters = "null";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Passing the text through a file spares it the escaping that quotes, colons and commas would
    // need inside the filter string.
    const std::string text_file = dir.file("line" + std::to_string(i) + ".txt");
    write_file(text_file, lines[i].text);
    const std::string y = lines[i].y >= 0 ? std::to_string(lines[i].y) : "h-h/10-th/2";
    char enable[96];
    std::snprintf(enable, sizeof enable, "between(t,%.4f,%.4f)", lines[i].from_s, lines[i].to_s);
    filters += ",drawtext=font='Noto Sans CJK SC':textfile='" + text_file +
               "':fontsize=" + std::to_string(look.font_size) + ":" + look.text_style +
               ":x=(w-tw)/2:y=" + y + ":enable='" + enable + "'";
  }
  const std::string size = std::to_string(look.width) + "x" + std::to_string(look.height);
  // The first option follows "=", later ones ":": testsrc2 becomes testsrc2=size=...,
  // color=c=0x808080 becomes color=c=0x808080:size=...
  const char* joint = look.background.find('=') == std::string::npos ? "=" : ":";
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + look.background + joint +
                              "size=" + size + ":rate=" + look.rate + " -t " +
                              std::to_string(look.seconds) + " -vf \"" + filters + "\" " +
                              look.codec_options + " '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not render");
}

double first_frame_at_or_after(double seconds, double fps) {
  // The small tolerance keeps a time that lies on a frame from slipping to the next: 0.28 * 25
  // comes out just above 7 in floating point, and would round up to 8.
  return std::ceil(seconds * fps - 1e-6) / fps;
}

namespace {

double ass_time_ms(const std::string& text) {
  int h = 0, m = 0, s = 0, cs = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &m, &s, &cs) != 4) {
    throw std::runtime_error("unreadable ASS time " + text);
  }
  return ((h * 60.0 + m) * 60 + s) * 1000 + cs * 10;
}

}  // namespace

std::vector<Cue> read_back_cues(const std::string& path) {
  // Errors join the output so that the exception below can quote them.
  const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -f ass - 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start ffmpeg");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("ffmpeg cannot read " + path + ": " + output);
  std::vector<Cue> cues;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Dialogue:", 0) != 0) continue;
    // Dialogue: layer,start,end,style,name,marginL,marginR,marginV,effect,text
    std::vector<std::string> fields;
    // Skips "Dialogue: ". Only nine commas are split on, so commas in the text, the tenth field,
    // survive.
    size_t start = 10;
    for (int i = 0; i < 9; ++i) {
      const size_t comma = line.find(',', start);
      fields.push_back(line.substr(start, comma - start));
      start = comma + 1;
    }
    Cue cue;
    cue.start_ms = ass_time_ms(fields[1]);
    cue.end_ms = ass_time_ms(fields[2]);
    std::string text = line.substr(start);
    for (size_t at = text.find("\\N"); at != std::string::npos; at = text.find("\\N", at)) {
      text.replace(at, 2, "\n");
    }
    cue.text = text;
    cues.push_back(cue);
  }
  return cues;
}

TessdataAt::TessdataAt(const std::string& dir) {
  const char* was = std::getenv("TESSDATA_PREFIX");
  was_set_ = was != nullptr;
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (was_set_) before_ = was;
  setenv("TESSDATA_PREFIX", dir.c_str(), 1);
}

TessdataAt::~TessdataAt() {
  // A variable that was unset is removed again, not left empty.
  if (was_set_) {
    setenv("TESSDATA_PREFIX", before_.c_str(), 1);
  } else {
    unsetenv("TESSDATA_PREFIX");
  }
}

}  // namespace subtext::batch::testing
