/*
 * Makes captioned test videos with ffmpeg and tells where each caption's pixels lie. The captions
 * are drawn twice by the same filters, once timed over a moving gradient and once alone on plain
 * grey, where the drawn area can be measured. As both renders share the layout code, the measured
 * rectangles hold for the video. The rest builds ready-made captions, scene text and a set of
 * varied videos.
 */
#include "testing/band_video.h"

#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace subtext::batch::testing {
namespace {

using subtext::testing::TempDir;
using subtext::testing::write_file;

constexpr const char* kFont = "font='Noto Sans CJK SC'";

// Fixed notation with six decimals, so 4.5 becomes "4.500000" and no exponent gets into a filter
// expression.
std::string number(double value) { return std::to_string(value); }

// The drawtext filters of the captions, each shown while `when(caption index)` holds. Lines
// are stacked with 1.4 font sizes between their tops, the block kept `edge_gap` from the edge.
template <typename When>
std::string caption_filters(const BandVideo& v, const TempDir& dir, When when) {
  // Each filter starts with a comma, so the result can only be appended to a graph that already
  // has a source.
  std::string filters;
  const int step = v.font_size * 14 / 10;
  for (size_t c = 0; c < v.captions.size(); ++c) {
    const auto& lines = v.captions[c].lines;
    for (size_t l = 0; l < lines.size(); ++l) {
      // The text reaches drawtext through a file, so quotes, colons and commas in a caption need
      // no escaping in the graph.
      const std::string file = dir.file("c" + std::to_string(c) + "_" + std::to_string(l));
      write_file(file, lines[l]);
      // From the top, the first line sits at the gap and the later ones below it. From the bottom,
      // the last line is fixed and the earlier ones are pushed up: with gap 30, size 40 and step
      // 56, two lines start at h-126 and h-70.
      const int from_edge = v.edge_gap + int(l) * step;
      const std::string y =
          v.top
              ? std::to_string(from_edge)
              : "h-" + std::to_string(v.edge_gap + v.font_size + int(lines.size() - 1 - l) * step);
      filters += ",drawtext=" + std::string(kFont) + ":textfile='" + file +
                 "':fontsize=" + std::to_string(v.font_size) +
                 ":fontcolor=white:borderw=" + std::to_string(std::max(2, v.font_size / 16)) +
                 ":bordercolor=black:x=(w-tw)/2:y=" + y + ":enable='" + when(c) + "'";
    }
  }
  return filters;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
}

}  // namespace

std::vector<cv::Rect> render_band_video(const std::string& path, const BandVideo& v) {
  TempDir dir;
  const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height);
  // The gradient is made small and scaled up, which is much faster to render at 1080p. Its
  // colours are given: left to the filter, they are drawn at random whatever the seed, and a
  // test's video would differ from run to run.
  std::string graph = "gradients=s=" + std::to_string(v.width / 4) + "x" +
                      std::to_string(v.height / 4) + ":r=" + std::to_string(v.fps) +
                      ":d=" + number(v.seconds) +
                      ":speed=0.03:seed=1:c0=0x2d4a6b:c1=0xb58b5a,scale=" + size;
  // The bars come before the text filters, so that scene text and captions are drawn over them.
  if (v.bar > 0) {
    const std::string bar = std::to_string(v.bar);
    graph += ",drawbox=x=0:y=0:w=iw:h=" + bar + ":color=black:t=fill" + ",drawbox=x=0:y=ih-" + bar +
             ":w=iw:h=" + bar + ":color=black:t=fill";
  }
  // Scene text is added before the captions and so lies beneath them where they meet. Its x and y
  // are ffmpeg expressions and may use t to move.
  for (size_t s = 0; s < v.scene.size(); ++s) {
    const SceneText& t = v.scene[s];
    const std::string file = dir.file("s" + std::to_string(s));
    write_file(file, t.text);
    graph += ",drawtext=" + std::string(kFont) + ":textfile='" + file +
             "':fontsize=" + std::to_string(t.font_size) + ":fontcolor=yellow:x='" + t.x + "':y='" +
             t.y + "':enable='gte(t," + number(t.start) + ")*lt(t," + number(t.end) + ")'";
  }
  // The product of the two tests acts as "and": a caption shows from its start up to, but not
  // including, its end.
  graph += caption_filters(v, dir, [&](size_t c) {
    return "gte(t," + number(v.captions[c].start) + ")*lt(t," + number(v.captions[c].end) + ")";
  });
  run("ffmpeg -v error -y -f lavfi -i \"" + graph + "\" -c:v libx264 -preset ultrafast -g " +
      std::to_string(v.key_frame_every) + " -pix_fmt yuv420p '" + path + "'");

  // The truth: caption c alone as frame c on grey, where white text and its black outline
  // both stand out.
  std::vector<cv::Rect> truth;
  // Without captions the grey source would have no length and no frame to measure.
  if (v.captions.empty()) return truth;
  // One frame a second for as many seconds as there are captions gives one picture per caption,
  // picked out by its frame number n.
  const std::string grey =
      "color=c=0x808080:s=" + size + ":r=1:d=" + std::to_string(v.captions.size());
  const std::string pattern = dir.file("truth_%03d.png");
  // Numbering has to start at 0, where ffmpeg would start at 1, for picture c to belong to caption
  // c.
  run("ffmpeg -v error -y -f lavfi -i \"" + grey +
      caption_filters(v, dir, [](size_t c) { return "eq(n," + std::to_string(c) + ")"; }) +
      "\" -start_number 0 '" + pattern + "'");
  for (size_t c = 0; c < v.captions.size(); ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "truth_%03zu.png", c);
    cv::Mat frame = cv::imread(dir.file(name), cv::IMREAD_GRAYSCALE);
    if (frame.empty()) throw std::runtime_error("ffmpeg drew no truth picture");
    cv::Mat drawn;
    // The background is 0x80, or 128: white text differs from it by 127 and the black outline by
    // 128, far above the threshold of 40, which leaves out slight deviations. The rectangle thus
    // takes in the outline and all lines of the caption.
    cv::absdiff(frame, cv::Scalar(128), drawn);
    std::vector<cv::Point> points;
    cv::findNonZero(drawn > 40, points);
    truth.push_back(cv::boundingRect(points));
  }
  return truth;
}

// The smallest rectangle around all of them, empty for an empty list. The first is taken as it is,
// so the empty start value at the origin does not stretch the result.
cv::Rect bounds_of(const std::vector<cv::Rect>& rects) {
  cv::Rect all;
  for (const cv::Rect& r : rects) all = all.empty() ? r : (all | r);
  return all;
}

namespace {

// captions() picks from these modulo 8, so that number must follow the length of this list.
const char* const kLines[] = {"今天的天气非常好",
                              "这部电影讲述了一个感人的故事",
                              "小心",
                              "明天早上八点在车站见面",
                              "时间过得真快",
                              "我们一起去看看吧",
                              "你听说了吗？他昨天回来了",
                              "谢谢"};

BandVideo video(int width, int height, int font_size, int edge_gap,
                std::vector<Caption> shown = captions(1, 24)) {
  BandVideo v;
  v.width = width;
  v.height = height;
  v.font_size = font_size;
  v.edge_gap = edge_gap;
  v.captions = std::move(shown);
  return v;
}

}  // namespace

// Each caption stands 3 s with half a second of nothing after it, and only those that end by `to`
// are made: 1 to 24 gives six, the last from 18.5 to 21.5. With `two_lines` at n, every nth
// caption from the first on gets a second line, taken three entries further so that it differs; 0
// gives none.
std::vector<Caption> captions(double from, double to, int two_lines) {
  std::vector<Caption> result;
  int i = 0;
  for (double t = from; t + 3 <= to; t += 3.5, ++i) {
    Caption c{{kLines[i % 8]}, t, t + 3};
    if (two_lines && i % two_lines == 0) c.lines.push_back(kLines[(i + 3) % 8]);
    result.push_back(c);
  }
  return result;
}

// One sign stands still; the other drifts 30 pixels a second along one axis and 24 along the
// other.
std::vector<SceneText> scene_text() {
  return {{"银行营业中", "200", "260", 5, 10, 60}, {"出口 EXIT", "80+30*t", "40+24*t", 0, 24, 48}};
}

std::vector<NamedBandVideo> varied_band_videos() {
  std::vector<NamedBandVideo> cases = {
      {"bottom 360p", video(640, 360, 24, 16)},
      {"bottom 720p", video(1280, 720, 40, 30)},
      {"bottom 1080p", video(1920, 1080, 56, 50)},
      {"top 720p", video(1280, 720, 40, 24)},
      {"two lines 720p", video(1280, 720, 40, 30, captions(1, 24, 2))},
      {"letterbox 720p, in the bar", video(1280, 720, 40, 24)},
      {"letterbox 720p, over the bar's edge", video(1280, 720, 40, 40)},
      {"scene text 720p", video(1280, 720, 40, 30)},
      {"late start 720p", video(1280, 720, 40, 30, captions(14, 24))},
  };
  // These settings go by position in the list above, so a case put in before them shifts the
  // indices. With font size 40, a gap of 24 keeps the caption at about 24 to 64 pixels from the
  // bottom, inside the bar of 90, while a gap of 40 puts it at 40 to 80, across the edge of the
  // bar of 60.
  cases[3].video.top = true;
  cases[5].video.bar = 90;
  cases[6].video.bar = 60;
  cases[7].video.scene = scene_text();
  return cases;
}

}  // namespace subtext::batch::testing
