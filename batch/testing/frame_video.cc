/*
 * Renders a video whose subtitles switch on known frame numbers, and returns the times a decoder
 * should find for them. Each cue becomes one ASS event whose edges fall between frames, which
 * libass draws over a moving photograph in a single ffmpeg command. Frames may be dropped after
 * drawing, so the same drop rule is applied a second time, in arithmetic, to move the returned
 * times to frames that survive. Both sides count frames from 0 at the constant rate and must stay
 * in step.
 */
#include "testing/frame_video.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace subtext::batch::testing {
namespace {

using subtext::testing::TempDir;
using subtext::testing::write_file;

constexpr char kPhoto[] = "/usr/share/wallpapers/Path/contents/images/1920x1080.jpg";

// An ASS time (centiseconds) half a frame before frame `n`, so that libass, which shows an
// event on the frames with start <= t < end, starts or stops it exactly at frame n.
std::string ass_time(int n, double fps) {
  // At 25 fps, frame 10 gives 9.5 / 25 * 100 = 38, or 0:00:00.38: after frame 9 at 0.36 s and
  // before frame 10 at 0.40 s. The half frame also absorbs the rounding to centiseconds.
  const long cs = std::lround((n - 0.5) / fps * 100);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld.%02ld", cs / 360000, cs / 6000 % 60,
                cs / 100 % 60, cs % 100);
  return text;
}

// Must match the select expression in render_frame_video. With drop_every 5, frames 4, 9 and 14
// go.
bool kept(int n, int drop_every) { return drop_every <= 0 || n % drop_every != drop_every - 1; }

// The first frame at or after n that the render keeps, as a time; the video's end after the last.
double kept_frame_ms(int n, const FrameVideo& video, double fps) {
  while (n < video.frames && !kept(n, video.drop_every)) ++n;
  // The frame keeps its undropped time: at 25 fps with drop_every 5, a cue ending at frame 9 ends
  // at frame 10, 400 ms.
  return 1000.0 * n / fps;
}

}  // namespace

double rate_of(const std::string& rate) {
  const size_t slash = rate.find('/');
  if (slash == std::string::npos) return std::stod(rate);
  return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

std::vector<FrameTruth> render_frame_video(const std::string& path, const FrameVideo& video) {
  const double fps = rate_of(video.rate);
  TempDir dir;
  // PlayRes equals the frame size, so the font size and margins below are in pixels: a height of
  // 360 gives 28 and 18.
  std::string ass = "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(video.width) +
                    "\nPlayResY: " + std::to_string(video.height) +
                    "\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                    "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                    "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                    "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Default,Noto Sans CJK SC," +
                    std::to_string(video.height * 8 / 100) +
                    ",&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,"
                    "10,10," +
                    std::to_string(video.height / 20) +
                    ",1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                    "MarginV, Effect, Text\n";
  std::vector<FrameTruth> truth;
  for (const FrameCue& cue : video.cues) {
    const std::string fade =
        cue.fade_frames > 0
            ? "{\\fad(" + std::to_string(std::lround(cue.fade_frames * 1000 / fps)) + "," +
                  std::to_string(std::lround(cue.fade_frames * 1000 / fps)) + ")}"
            : "";
    // The end is the next cue's start when cues adjoin, so they neither overlap nor leave a gap.
    // The text goes in raw, which lets a cue carry ASS override tags.
    ass += "Dialogue: 0," + ass_time(cue.first, fps) + "," + ass_time(cue.first + cue.frames, fps) +
           ",Default,,0,0,0,," + fade + cue.text + "\n";
    truth.push_back({cue.text, kept_frame_ms(cue.first, video, fps),
                     kept_frame_ms(cue.first + cue.frames, video, fps),
                     1000.0 * cue.fade_frames / fps});
  }
  write_file(dir.file("cues.ass"), ass);
  // The photograph pans right and drifts up and down, as a slow camera move does.
  std::string filters = "trim=end_frame=" + std::to_string(video.frames) +
                        ",scale=" + std::to_string(video.width * 3 / 2) +
                        ":-2,crop=" + std::to_string(video.width) + ":" +
                        std::to_string(video.height) + ":x='t*" + std::to_string(video.width / 10) +
                        "':y='(ih-oh)/2*(1+sin(t))'" + ",subtitles='" + dir.file("cues.ass") + "'";
  std::string timing;
  if (video.drop_every > 0) {
    // Comes after the subtitles filter, so cues are drawn by undropped frame numbers. The commas
    // are escaped because a bare one would end the filter.
    filters += ",select='not(eq(mod(n\\," + std::to_string(video.drop_every) + ")\\," +
               std::to_string(video.drop_every - 1) + "))'";
    // Keeps ffmpeg from filling the gaps with repeated frames.
    timing = " -fps_mode vfr";
  }
  const std::string command = std::string("ffmpeg -nostdin -v error -y -loop 1 -framerate ") +
                              video.rate + " -i " + kPhoto + " -vf \"" + filters + "\"" + timing +
                              " -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p '" + path +
                              "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not render");
  return truth;
}

}  // namespace subtext::batch::testing
