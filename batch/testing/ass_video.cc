/*
 * Renders test videos whose subtitles are drawn by libass. The lines become an ASS script in a
 * temporary directory, and one ffmpeg command then draws that script over a panned photograph or a
 * generated source and encodes the result. The script has to be written before the command runs,
 * since ffmpeg's ass filter reads it from disk.
 */
#include "testing/ass_video.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace subtext::batch::testing {
namespace {

// A photograph the panned backgrounds are cut from.
constexpr const char* kPhoto = "/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg";

std::string ass_time(double seconds) {
  char text[32];
  const int centis = static_cast<int>(seconds * 100 + 0.5);
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%02d", centis / 360000, centis / 6000 % 60,
                centis / 100 % 60, centis % 100);
  return text;
}

// The script's resolution is the video's, so font size and margins count in pixels of the frame.
// Without a margin of its own, a video 480 high gets 480 / 16 = 30.
std::string ass_script(const AssVideo& v, const std::vector<AssLine>& lines) {
  const std::string size = std::to_string(v.font_size);
  std::string script =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(v.width) +
      "\nPlayResY: " + std::to_string(v.height) +
      "\nWrapStyle: 0\nScaledBorderAndShadow: yes\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
      "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
      "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default," +
      v.font + "," + size + ",&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1," +
      (v.soft_shadow || !v.outlined ? "0" : "2") + ",0,2,20,20," +
      std::to_string(v.margin_v > 0 ? v.margin_v : v.height / 16) +
      ",1\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  for (const AssLine& line : lines) {
    const std::string times = ass_time(line.from_s) + "," + ass_time(line.to_s);
    // The shadow is a second copy of the line, black, partly transparent and blurred, on layer 0
    // and so beneath the white text on layer 1. Its left margin of 24 against 20 on the right
    // moves the centred text 2 pixels to the right.
    if (v.soft_shadow) {
      script += "Dialogue: 0," + times + ",Default,,24,20,0,,{\\1c&H000000&\\1a&H40&\\blur3}" +
                line.text + "\n";
    }
    // The text goes in as it is, so ASS tags and \N take effect; a real line break would end the
    // event. Margins of 0 fall back to those of the style.
    script += "Dialogue: 1," + times + ",Default,,0,0,0,," + line.text + "\n";
  }
  return script;
}

}  // namespace

void render_ass_video(const std::string& path, const AssVideo& video,
                      const std::vector<AssLine>& lines) {
  subtext::testing::TempDir dir;
  const std::string ass = dir.file("lines.ass");
  subtext::testing::write_file(ass, ass_script(video, lines));
  const std::string size = std::to_string(video.width) + "x" + std::to_string(video.height);
  const std::string fps = std::to_string(video.fps);
  std::string input;
  std::string background;
  if (video.background == "photo") {
    if (!std::filesystem::exists(kPhoto)) {
      throw std::runtime_error(std::string("no photograph at ") + kPhoto +
                               ": install plasma-workspace-wallpapers");
    }
    // The still is repeated without end; the -t of the command below stops it.
    input = std::string("-loop 1 -framerate ") + fps + " -i " + kPhoto;
    // A slow pan across a photograph a fifth larger than the frame.
    background = "scale=" + std::to_string(video.width * 6 / 5) + ":" +
                 std::to_string(video.height * 6 / 5) + ",crop=" + std::to_string(video.width) +
                 ":" + std::to_string(video.height) + ":'(in_w-out_w)*t/" +
                 std::to_string(video.seconds) + "':'(in_h-out_h)/2',";
  } else {
    // A source that already has options takes the size after a colon, a bare name after an equals
    // sign: "testsrc2" becomes "testsrc2=size=854x480:rate=25".
    const char* join = video.background.find('=') == std::string::npos ? "=" : ":";
    input = "-f lavfi -i " + video.background + join + "size=" + size + ":rate=" + fps;
  }
  // The photo's filters end in a comma and so chain onto the ass filter; for a generated source
  // that part is empty.
  const std::string command = "ffmpeg -nostdin -v error -y " + input + " -t " +
                              std::to_string(video.seconds) + " -vf \"" + background + "ass='" +
                              ass + "',format=yuv420p\" -r " + fps +
                              " -c:v libx264 -preset veryfast -crf 20 '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not render");
}

}  // namespace subtext::batch::testing
