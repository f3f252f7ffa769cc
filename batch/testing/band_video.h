#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace subtext::batch::testing {

// Subtitle lines shown together from `start` up to `end` seconds.
struct Caption {
  std::vector<std::string> lines;
  double start, end;
};

// Text in the picture itself: drawn at ffmpeg expressions `x`, `y` (which may use t) while
// start <= t < end.
struct SceneText {
  std::string text;
  std::string x, y;
  double start, end;
  int font_size;
};

// A video to render: a moving colour gradient with captions centred at the top or bottom,
// white with a black outline like burned-in subtitles, optionally between black letterbox
// bars.
struct BandVideo {
  int width = 1280, height = 720;
  double seconds = 24;
  int fps = 5;
  int key_frame_every = 20;  // frames
  int font_size = 40;
  bool top = false;   // captions at the top instead of the bottom
  int edge_gap = 30;  // pixels between the frame's edge and the caption block
  int bar = 0;        // height of the letterbox bars at top and bottom
  std::vector<Caption> captions;
  std::vector<SceneText> scene;
};

// Renders `video` as H.264 MP4 at `path` with ffmpeg. Returns where each caption's lines
// really lie (outline included), measured by drawing them again on a plain grey picture.
// Throws std::runtime_error when ffmpeg fails.
std::vector<cv::Rect> render_band_video(const std::string& path, const BandVideo& video);

// Captions of three seconds with half a second between them, from `from` to `to` seconds;
// every `two_lines`-th one (if any) has a second line.
std::vector<Caption> captions(double from, double to, int two_lines = 0);

// A shop sign that shows for five seconds, and a caption of the picture that drifts across
// it the whole time, for 24-second 1280x720 videos.
std::vector<SceneText> scene_text();

// Renders of 24 seconds, 5 frames a second, that vary what matters to finding the band: the
// frame size, captions at the bottom or top, two-line captions, letterbox bars with the
// captions in them or over their edge, scene text, captions that start late.
struct NamedBandVideo {
  const char* name;
  BandVideo video;
};
std::vector<NamedBandVideo> varied_band_videos();

// The union of rectangles.
cv::Rect bounds_of(const std::vector<cv::Rect>& rects);

}  // namespace subtext::batch::testing
