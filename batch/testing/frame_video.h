#pragma once

#include <string>
#include <vector>

namespace subtext::batch::testing {

// A subtitle of a frame-exact render: shown from frame `first` for `frames` frames (counted at
// the render's constant rate, before any frame is dropped), fading in and out over
// `fade_frames` frames when that is not 0.
struct FrameCue {
  std::string text;
  int first = 0;
  int frames = 0;
  int fade_frames = 0;
};

// A render for frame-exact times: libass subtitles (white, black outline, bottom centre) over
// a photograph that pans, `frames` frames at `rate` ("24000/1001"). With drop_every > 0, every
// drop_every-th frame is left out (ffmpeg's select, variable frame rate), so frames last one
// or two frame times.
struct FrameVideo {
  int width = 640, height = 360;
  std::string rate = "25";
  int frames = 100;
  int drop_every = 0;
  std::vector<FrameCue> cues;
};

// The truth of a cue in a render: the time of the first frame showing it, and of the first
// frame after it that no longer does (the end of the video after the last frame).
struct FrameTruth {
  std::string text;
  double start_ms = 0, end_ms = 0;
  double fade_ms = 0;  // how long its fades last
};

// Renders `video` as H.264 MP4 at `path` with ffmpeg, and returns the truth of its cues in
// order. The photograph is one of Debian's plasma-workspace-wallpapers. Throws
// std::runtime_error when ffmpeg fails.
std::vector<FrameTruth> render_frame_video(const std::string& path, const FrameVideo& video);

// The frame rate of a rate as ffmpeg takes it ("30000/1001", "25").
double rate_of(const std::string& rate);

}  // namespace subtext::batch::testing
