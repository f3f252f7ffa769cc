#include "engine.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "line_picture.h"

namespace subtext::local_ocr {
namespace {

// PaddleOCR's own cut-off: a piece read with a lower mean confidence is background taken for
// text (leaves, a patterned shirt), not a line.
constexpr float kMinConfidence = 0.5f;
// A piece of one or two characters has no context to be sure of: a busy background (a checker
// of noise) reads as "5" at 0.59 or "o" at 0.67, while no real piece of the rendered styles in
// bench/ocr_styles.sh read below 0.83. Such short pieces need this much.
constexpr float kMinShortConfidence = 0.75f;
constexpr int32_t kShortPiece = 2;  // characters

bool sure_enough(const Reading& reading) {
  if (reading.text.empty()) return false;
  const bool short_piece = icu::UnicodeString::fromUTF8(reading.text).countChar32() <= kShortPiece;
  return reading.confidence >= (short_piece ? kMinShortConfidence : kMinConfidence);
}
// The detector's boxes often end before a closing mark (。！？”), which sits apart in its
// character cell, or start after an opening one; each piece is widened by half its height
// on both sides (measured on bench/ocr_styles.sh against 0.3 and 0.7).
constexpr double kSideMargin = 0.5;
// A lone character (is_lone_character) read as nothing is read again as PaddleOCR feeds the
// model: padded to 320 columns, its 48x320 input, with a quarter of its height of the scene on
// each side, so that the scene does not outweigh it. Measured on bench/placement.sh's
// one-character renders (40 px): 说 0.50 -> 1.00, 哎 0.68 -> 0.86, 喂 and 嗯 read. Only a
// second reading: a 28 px 哦 in Kai read right the first way and as nothing the second.
constexpr int kLoneMinWidth = 320;
constexpr double kLoneSideMargin = 0.25;

// A line of one piece read with no confidence is read again cut to the glyph its box lies on
// (glyph_extent) when that glyph is one character: about square (its sides within this ratio)
// and not far from the box's size (the box's larger side within these shares of the glyph's).
// The detector's box of a lone character at times holds only a part of it: a 15x14 box on a
// 20x28 啊 read PA, the glyph read 啊 at 1.00 (bench/placement.sh's one-character renders).
constexpr double kGlyphSides = 0.6;
constexpr double kGlyphLeast = 0.4, kGlyphMost = 2.0;
// The cut around that glyph, as shares of its larger side: above and below, and beside it (as
// kLoneSideMargin with the margin above and below added). Padded to kLoneMinWidth like a lone
// character. Measured on the same renders: 0.25 above and below lost 吧 and 喂 read at 0.1.
constexpr double kGlyphMargin = 0.1;

// Whether `glyph` (glyph_extent of `piece`) is one character the piece is a part of or all of.
bool lone_glyph(const cv::Rect& glyph, const cv::Rect& piece) {
  if (glyph.empty()) return false;
  const int longer = std::max(glyph.width, glyph.height);
  const int shorter = std::min(glyph.width, glyph.height);
  const int box = std::max(piece.width, piece.height);
  return shorter >= kGlyphSides * longer && box >= kGlyphLeast * longer &&
         box <= kGlyphMost * longer;
}

// The words a line of one character most often is: interjections and the particles that end a
// sentence, said alone in dialogue. The model reads some of them as look-alikes that are no word
// alone (唉 as 喉 with 唉 at 0.06 to 0.15 beside it, 吧 as 邑, over the one-character renders
// of bench/placement.sh): a one-character line read as a character not among them, with one of
// them at least kLoneWordShare likely in its place, is that word. One of them read alone
// needs only kMinLoneWordConfidence (咦 read at 0.33 to 0.58 in every cut tried).
const std::vector<std::string> kLoneWords = {"啊", "哎", "唉", "嗳", "欸", "诶", "哦", "噢", "喔",
                                             "嗯", "呃", "哼", "嘿", "嗨", "喂", "哈", "呵", "嘻",
                                             "嘘", "呸", "哇", "呀", "咦", "哟", "呦", "啦", "吧",
                                             "呢", "吗", "嘛", "呗", "咯", "喽", "嘞", "唔", "咳"};
constexpr float kLoneWordShare = 0.05f;
constexpr float kMinLoneWordConfidence = 0.3f;

bool lone_word(const std::string& text) {
  return std::find(kLoneWords.begin(), kLoneWords.end(), text) != kLoneWords.end();
}

// The one-character reading of a one-piece line from several cuts of it: the character with
// the most probability summed over the cuts that saw one (each cut's choices), read with its
// highest probability in one cut (a cut that misreads it does not make it unsure), or one of
// kLoneWords weighed at least kLoneWordShare in its place when that character is none of them (with
// the probability of the character it replaces). When no cut saw one character, the surest that
// read several for sure; nothing when none did.
Reading vote(const std::vector<Reading>& cuts) {
  struct Mass {
    std::string character;
    float sum = 0;   // its probability summed over the cuts
    float most = 0;  // and its highest in one cut
  };
  std::vector<Mass> mass;
  int seen = 0;
  Reading several;  // the surest reading of several characters
  for (const Reading& cut : cuts) {
    if (cut.choices.empty()) {
      if (sure_enough(cut) && cut.confidence > several.confidence) several = cut;
      continue;
    }
    ++seen;
    for (const auto& choice : cut.choices) {
      auto it = std::find_if(mass.begin(), mass.end(),
                             [&](const Mass& m) { return m.character == choice.first; });
      if (it == mass.end()) it = mass.insert(mass.end(), {choice.first});
      it->sum += choice.second;
      it->most = std::max(it->most, choice.second);
    }
  }
  if (mass.empty()) return several;
  std::stable_sort(mass.begin(), mass.end(),
                   [](const Mass& a, const Mass& b) { return a.sum > b.sum; });
  auto chosen = mass.begin();
  if (!lone_word(chosen->character)) {
    const auto word = std::find_if(mass.begin(), mass.end(), [&](const Mass& m) {
      return lone_word(m.character) && m.sum >= kLoneWordShare * seen;
    });
    // The model was that sure of a character there; which one is the word's to say.
    if (word != mass.end()) return {word->character, chosen->most, {}};
  }
  return {chosen->character, chosen->most, {}};
}

// Whether a reading of the whole of a one-piece line is sure enough to keep.
bool sure_alone(const Reading& reading) {
  return sure_enough(reading) ||
         (lone_word(reading.text) && reading.confidence >= kMinLoneWordConfidence);
}

// `piece` of `bgr` widened by `side` times its height on both sides, within the picture.
cv::Rect widened(const cv::Mat& bgr, const cv::Rect& piece, double side) {
  const int margin = static_cast<int>(piece.height * side);
  return cv::Rect(piece.x - margin, piece.y, piece.width + 2 * margin, piece.height) &
         cv::Rect(0, 0, bgr.cols, bgr.rows);
}

}  // namespace

bool is_lone_character(const cv::Rect& piece) { return piece.width <= 1.3 * piece.height; }

ModelFiles ModelFiles::in(const std::string& dir) {
  return {dir + "/rec.onnx", dir + "/det.onnx", dir + "/keys.txt"};
}

Engine::Engine(const ModelFiles& files)
    : recogniser_(files.recogniser, files.keys),
      finder_(files.detector, LineFinder::kReadingThreshold) {}

cv::Mat to_bgr(const cv::Mat& picture) {
  cv::Mat bgr;
  if (picture.channels() == 1) {
    cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
  } else if (picture.channels() == 4) {
    cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
  } else {
    bgr = picture;
  }
  if (bgr.depth() != CV_8U) bgr.convertTo(bgr, CV_8U, bgr.depth() == CV_16U ? 1.0 / 257 : 1.0);
  return bgr;
}

std::vector<std::string> Engine::read(const cv::Mat& picture) {
  const cv::Mat bgr = to_bgr(picture);
  std::vector<std::string> lines;
  for (const Line& line : find_lines(bgr)) {
    std::string text = read_line(bgr, line);
    if (!text.empty()) lines.push_back(std::move(text));
  }
  return lines;
}

std::vector<Line> Engine::find_lines(const cv::Mat& bgr, double scale, int text_height) {
  std::lock_guard<std::mutex> lock(mutex_);
  return group_lines(finder_.find(bgr, kMaxBoxes, scale, text_height));
}

std::vector<Line> Engine::find_lines_enlarged(const cv::Mat& bgr, double factor) {
  cv::Mat large;
  cv::resize(bgr, large, cv::Size(), factor, factor, cv::INTER_CUBIC);
  const cv::Rect whole(0, 0, bgr.cols, bgr.rows);
  std::vector<cv::Rect> boxes;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const cv::Rect& box : finder_.find(large, kMaxBoxes)) {
    const cv::Rect own(cv::Point(cvFloor(box.x / factor), cvFloor(box.y / factor)),
                       cv::Point(cvCeil(box.br().x / factor), cvCeil(box.br().y / factor)));
    if (!(own & whole).empty()) boxes.push_back(own & whole);
  }
  return group_lines(std::move(boxes));
}

std::string Engine::read_line(const cv::Mat& bgr, const Line& line, float* confidence) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  float lowest = 1;
  for (const cv::Rect& piece : line) {
    const cv::Rect crop = widened(bgr, piece, kSideMargin);
    if (crop.empty()) continue;
    Reading reading =
        recogniser_.read(bgr(crop), cv::Range(piece.x - crop.x, piece.br().x - crop.x));
    // A line of one piece read as one character that is no word alone, or not read for sure,
    // is read again in other cuts and the cuts vote (see vote).
    const bool alone = line.size() == 1;
    if (alone && !(sure_enough(reading) && (reading.choices.empty() || lone_word(reading.text)))) {
      std::vector<Reading> cuts = {reading};
      const cv::Rect glyph = glyph_extent(bgr, piece);
      if (lone_glyph(glyph, piece)) {
        const int longer = std::max(glyph.width, glyph.height);
        const int above = static_cast<int>(longer * kGlyphMargin);
        const int beside = static_cast<int>(longer * (kGlyphMargin + kLoneSideMargin));
        const cv::Rect cut = cv::Rect(glyph.x - beside, glyph.y - above, glyph.width + 2 * beside,
                                      glyph.height + 2 * above) &
                             cv::Rect(0, 0, bgr.cols, bgr.rows);
        cuts.push_back(recogniser_.read(bgr(cut), cv::Range(glyph.x - cut.x, glyph.br().x - cut.x),
                                        kLoneMinWidth));
      }
      if (is_lone_character(piece)) {
        const cv::Rect near = widened(bgr, piece, kLoneSideMargin);
        cuts.push_back(recogniser_.read(
            bgr(near), cv::Range(piece.x - near.x, piece.br().x - near.x), kLoneMinWidth));
      }
      // Ideographs only: a figure or a letter of the scene, cut closer, is read as one (6.).
      Reading voted = vote(cuts);
      if (has_ideograph(voted.text)) reading = std::move(voted);
      if (!sure_alone(reading)) continue;
    } else if (!sure_enough(reading)) {
      continue;
    }
    lowest = std::min(lowest, reading.confidence);
    if (!text.empty()) text += ' ';
    text += reading.text;
  }
  if (confidence != nullptr) *confidence = lowest;
  return text.empty() ? text : tidy_punctuation(text);
}

}  // namespace subtext::local_ocr
