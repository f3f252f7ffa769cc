#pragma once

#include <string>
#include <vector>

namespace subtext::batch::testing {

// A subtitle shown from `from_s` up to `to_s` seconds, as libass draws a dialogue line.
struct AssLine {
  std::string text;
  double from_s = 0;
  double to_s = 0;
};

// A video whose subtitles libass draws: white text in `font` with a black outline (or, with
// `soft_shadow`, a blurred dark shadow and no outline; without `outlined`, neither), centred
// `margin_v` pixels above the bottom (a sixteenth of the height when 0), over a photograph of
// plasma-workspace-wallpapers panned slowly (`background` "photo") or an ffmpeg source
// with its options ("testsrc2", "gradients=c0=0x1d2b3a:c1=0x3d5a6e").
struct AssVideo {
  int width = 854;
  int height = 480;
  int fps = 25;
  double seconds = 10;
  std::string font = "Noto Sans";
  int font_size = 30;
  bool soft_shadow = false;
  bool outlined = true;
  int margin_v = 0;
  std::string background = "photo";
};

// Renders `lines` over the video's background as H.264 MP4 at `path` with ffmpeg. Throws
// std::runtime_error when ffmpeg fails or the photograph is missing.
void render_ass_video(const std::string& path, const AssVideo& video,
                      const std::vector<AssLine>& lines);

}  // namespace subtext::batch::testing
