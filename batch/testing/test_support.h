#pragma once

#include <string>
#include <vector>

#include "subtitles/subtitles.h"

namespace subtext::batch::testing {

// A line burned into a rendered video, shown on the frames whose time t (seconds) satisfies
// from_s <= t <= to_s (drawtext's between()).
struct ShownLine {
  std::string text;
  double from_s = 0;
  double to_s = 0;
  int y = -1;  // top of the text in pixels; -1: centred in the bottom fifth
};

// What a rendered test video looks like: its size, rate, length, background and encoding.
struct VideoLook {
  int width = 640;
  int height = 360;
  std::string rate = "25";  // frames per second, as ffmpeg takes it ("24000/1001")
  double seconds = 10;
  // An ffmpeg source, options allowed ("color=c=0x808080"): testsrc2 moves, smptebars and
  // smptehdbars do not.
  std::string background = "testsrc2";
  int font_size = 28;
  // drawtext's options for the look of the text.
  std::string text_style = "fontcolor=white:borderw=2:bordercolor=black";
  std::string codec_options = "-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p";
};

// Renders `lines` in the Noto CJK font, in the look's text style, over the background into
// an H.264 MP4 at `path` with ffmpeg. Throws std::runtime_error when ffmpeg fails.
void render_video(const std::string& path, const VideoLook& look,
                  const std::vector<ShownLine>& lines);

// Points TESSDATA_PREFIX, where Tesseract's packs are looked for, at `dir` while it lives, and
// back to what it was after.
class TessdataAt {
 public:
  explicit TessdataAt(const std::string& dir);
  ~TessdataAt();
  TessdataAt(const TessdataAt&) = delete;
  TessdataAt& operator=(const TessdataAt&) = delete;

 private:
  bool was_set_ = false;
  std::string before_;
};

// The first frame time at or after `seconds` in a video of `fps` frames per second.
double first_frame_at_or_after(double seconds, double fps);

// The cues of a subtitle file (SRT or WebVTT) as ffmpeg's own parser reads them: converted
// to ASS, whose dialogue lines give start, end (centiseconds) and text (line breaks as '\n').
// Throws std::runtime_error when ffmpeg cannot read the file.
std::vector<Cue> read_back_cues(const std::string& path);

}  // namespace subtext::batch::testing
