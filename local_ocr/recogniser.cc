#include "recogniser.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "line_picture.h"

namespace subtext::local_ocr {
namespace {

constexpr int kInputHeight = 48;
constexpr int kMaxInputWidth = 3200;
// The network is built anew for every input size it has not seen (some 100 ms), and every
// line has a width of its own: lines are padded on the right to a multiple of this, in the
// grey (0 after normalisation) PaddleOCR pads batches of lines with. The model looks at the whole
// line at once, so the pad is part of what it reads: repeating the last column instead kept a
// tall band's final 。 (0.76 -> 0.97) but lost the first character of lines over a test
// pattern's bars (明天 read as 天), and the line's own colour as a flat pad lost them too.
constexpr int kWidthStep = 64;
// Unsure characters at the ends of a line are background taken for glyphs (a pattern beside
// the subtitle); unsure ones inside it are more often right than not, and are kept. An end
// character counts as unsure under these probabilities: inside the columns where the line was
// found, and beside them, in the margin added to catch closing marks. Measured on
// bench/ocr_styles.sh and the demo's bands.
constexpr float kEdgeConfidence = 0.5f;
constexpr float kMarginConfidence = 0.8f;
// Up to kStrayCount characters at an end, all under kStrayConfidence and cut off from the
// rest by more than kStrayGap times the usual distance between characters, are dropped too.
constexpr int kStrayCount = 3;
constexpr double kStrayGap = 2.0;
constexpr float kStrayConfidence = 0.9f;
// A quotation mark at an end of a line whose partner is not in it, read with less than this,
// is the background beside the first or last character: the demo's checker noise next to 息
// read as ” at 0.51 to 0.60, where the blank step was as likely. The end of a quotation that
// began on the line before reads surer.
constexpr float kUnpairedQuoteConfidence = 0.8f;
// The model draws the space between Latin words mostly as steps where the space class is second
// best, blank steps or the edges of the letters beside it: a step with at least this much of it
// puts a space before the next character (measured on libass renders over photographs: 0.15 to
// 0.36 between words, at most 0.13 inside them).
constexpr float kSpaceProbability = 0.15f;
// Two Latin characters (letters, marks) with a run of columns at least this many times the
// line's height between them where no pixel is the text's, and twice the line's usual run
// between letters, have a space between them, where the model saw none. Measured on libass
// renders in Noto Sans and Noto Serif over calm and photographed backgrounds
// (bench/languages.sh): between letters of a word 0.02 to 0.19, between words 0.29 to 0.48.
// Two digits are never set apart this way: a narrow 1 stands alone in a digit's full width
// (0.22 to 0.30 beside the next digit).
constexpr double kWordGap = 0.25;
constexpr double kWordToLetterGap = 2.0;
// Two ideographs this many times the usual distance apart have a drawn gap between them (a
// phrase break, the usual stand-in for a comma): a full-width space doubles the distance.
constexpr double kPhraseGap = 1.6;
// The classes a one-character reading lists as its choices: those at least this likely.
constexpr float kChoiceProbability = 0.01f;

std::vector<std::string> read_classes(const std::string& keys) {
  std::ifstream in(keys, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the character list " + keys);
  std::vector<std::string> classes{""};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    classes.push_back(line);
  }
  classes.push_back(" ");
  return classes;
}

// The UTF-8 characters of a string, one a string; a malformed sequence is a character of its
// own, so that every byte passes through.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Whether a character (UTF-8) is an ideograph by Unicode's own property: the CJK blocks and
// their extensions beyond the Basic Multilingual Plane, compatibility ideographs, 〇.
bool is_ideograph(const std::string& c) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.data());
  const auto length = static_cast<int32_t>(c.size());
  int32_t i = 0;
  UChar32 code;
  U8_NEXT(bytes, i, length, code);
  return code >= 0 && i == length && u_hasBinaryProperty(code, UCHAR_IDEOGRAPHIC);
}

// Whether a character (UTF-8) is drawn a full em wide in East Asian text (ideographs, kana,
// full-width punctuation such as ： and ，), whose own width holds the room around it.
bool is_wide(const std::string& c) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.data());
  const auto length = static_cast<int32_t>(c.size());
  int32_t i = 0;
  UChar32 code;
  U8_NEXT(bytes, i, length, code);
  if (code < 0) return false;
  const int width = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_FULLWIDTH || width == U_EA_WIDE;
}

// Whether a space belongs between two characters read one after the other: between Latin
// letters, digits or marks when the blank between them looked like a space or the picture
// shows a gap as wide as a space, and between two ideographs drawn far apart.
bool space_between(const std::string& before, const std::string& after, bool looked_like_space,
                   bool far_apart, bool gap_in_picture) {
  if (is_ideograph(before) && is_ideograph(after)) return far_apart;
  if (is_ideograph(before) || is_ideograph(after)) return false;
  return looked_like_space || gap_in_picture;
}

bool is_digit(const std::string& c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

// The widest run of columns in [from, to) of `text` (text_pixels) without a pixel of the text.
int widest_empty_run(const cv::Mat& columns, int from, int to) {
  int widest = 0, run = 0;
  for (int x = std::max(0, from); x < std::min(to, columns.cols); ++x) {
    run = columns.at<int>(0, x) == 0 ? run + 1 : 0;
    widest = std::max(widest, run);
  }
  return widest;
}

// The opening and closing quotation marks, in pairs.
const std::pair<std::string, std::string> kQuotes[] = {
    {"“", "”"}, {"‘", "’"}, {"「", "」"}, {"『", "』"}};

// Whether `mark` opens (or, with `closing`, closes) a quotation whose partner is not among
// `others`.
bool unpaired_quote(const std::string& mark, bool closing, const std::vector<std::string>& others) {
  for (const auto& [open, close] : kQuotes) {
    if (mark != (closing ? close : open)) continue;
    return std::find(others.begin(), others.end(), closing ? open : close) == others.end();
  }
  return false;
}

}  // namespace

bool has_ideograph(const std::string& text) {
  const std::vector<std::string> chars = characters(text);
  return std::any_of(chars.begin(), chars.end(), is_ideograph);
}

namespace {

// Whether a character is wide (is_wide) and of a script written without spaces: not Hangul,
// since Korean sets its words apart.
bool is_wide_unspaced(const std::string& c) {
  if (!is_wide(c)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.data());
  int32_t i = 0;
  UChar32 code;
  U8_NEXT(bytes, i, static_cast<int32_t>(c.size()), code);
  UErrorCode error = U_ZERO_ERROR;
  return uscript_getScript(code, &error) != USCRIPT_HANGUL;
}

}  // namespace

// The full-width forms of the ASCII marks that follow East Asian text.
const std::vector<std::pair<std::string, std::string>> kFullWidth = {
    {"?", "？"}, {"!", "！"}, {",", "，"}, {":", "："}, {";", "；"}};

std::string tidy_wide_text(const std::string& text) {
  const std::vector<std::string> chars = characters(text);
  std::string out;
  std::string last;  // the last character put out
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    if (c == " " &&
        ((!last.empty() && is_wide_unspaced(last)) ||
         (i + 1 < chars.size() && (is_wide_unspaced(chars[i + 1]) || chars[i + 1] == " ")))) {
      continue;
    }
    auto wide = std::find_if(kFullWidth.begin(), kFullWidth.end(),
                             [&](const auto& pair) { return pair.first == c; });
    last = wide != kFullWidth.end() && !last.empty() && is_wide_unspaced(last) ? wide->second : c;
    out += last;
  }
  return out;
}

std::string tidy_punctuation(const std::string& text) {
  const std::vector<std::string> chars = characters(text);
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    auto dot = [&](size_t k) {
      return k < chars.size() && (chars[k] == "·" || chars[k] == "." || chars[k] == "…");
    };
    if (dot(i) && dot(i + 1) && i > 0 && is_ideograph(chars[i - 1])) {
      while (dot(i + 1)) ++i;
      out += "……";
      continue;
    }
    if (c == "丶") {
      out += "、";
      continue;
    }
    auto wide = std::find_if(kFullWidth.begin(), kFullWidth.end(),
                             [&](const auto& pair) { return pair.first == c; });
    if (wide != kFullWidth.end() && i > 0 && is_ideograph(chars[i - 1])) {
      out += wide->second;
      continue;
    }
    out += c;
  }
  return out;
}

Recogniser::Recogniser(const std::string& model, const std::string& keys)
    : net_(model), classes_(read_classes(keys)) {}

Reading Recogniser::read(const cv::Mat& bgr, cv::Range core, int min_width) {
  if (bgr.empty() || bgr.rows < 4 || bgr.cols < 4) return {};
  int width = static_cast<int>(std::ceil(bgr.cols * double(kInputHeight) / bgr.rows));
  width = std::clamp(width, 16, kMaxInputWidth);
  cv::Mat resized;
  cv::resize(bgr, resized, cv::Size(width, kInputHeight), 0, 0, cv::INTER_LINEAR);
  // (x / 255 - 0.5) / 0.5, in the BGR order the model was trained on.
  resized.convertTo(resized, CV_32FC3, 2.0 / 255.0, -1.0);
  const int padded = std::min(
      kMaxInputWidth, (std::max(width, min_width) + kWidthStep - 1) / kWidthStep * kWidthStep);
  cv::copyMakeBorder(resized, resized, 0, 0, 0, padded - width, cv::BORDER_CONSTANT, cv::Scalar());
  const cv::Mat blob = planar_blob(resized);
  const cv::Mat scores = net_.run(blob);  // [1, T, classes], each step's probabilities
  const int count = scores.dims == 3 ? scores.size[2] : 0;
  if (count != static_cast<int>(classes_.size())) {
    throw std::runtime_error("the recognition model and the character list do not match");
  }
  // The steps over the line itself, not over the padding.
  const double step_width = double(padded) / scores.size[1];  // in the network's columns
  const int steps = std::min(scores.size[1], static_cast<int>(std::ceil(width / step_width)));

  struct Char {
    int cls;
    float probability;
    double x;                   // the middle of its step, in columns of `bgr`
    int step;                   // the step it was read at
    bool space_before = false;  // a blank step before it looked like a space
  };
  std::vector<Char> chars;
  const int space = count - 1;  // the last class, added by read_classes
  int previous = 0;
  bool space_seen = false;
  for (int t = 0; t < steps; ++t) {
    const float* row = scores.ptr<float>(0, t);
    const int best = static_cast<int>(std::max_element(row, row + count) - row);
    if (best != space && row[space] >= kSpaceProbability) space_seen = true;
    if (best != 0 && best != previous) {
      chars.push_back({best, row[best], (t + 0.5) * step_width * bgr.cols / width, t, space_seen});
      space_seen = false;
    }
    previous = best;
  }
  if (core == cv::Range::all()) core = cv::Range(0, bgr.cols);
  // The usual distance between neighbouring characters, to tell a stray one at an end.
  std::vector<double> gaps;
  for (size_t i = 1; i < chars.size(); ++i) gaps.push_back(chars[i].x - chars[i - 1].x);
  double pitch = 0;
  if (gaps.size() >= 2) {
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    pitch = gaps[gaps.size() / 2];
  }
  // The usual distance between two neighbouring ideographs, which a phrase gap is measured
  // against: digits and Latin letters are narrower, so a line mixing them would otherwise see
  // gaps between all of its ideographs.
  std::vector<double> ideograph_gaps;
  for (size_t i = 1; i < chars.size(); ++i) {
    if (is_ideograph(classes_[chars[i].cls]) && is_ideograph(classes_[chars[i - 1].cls])) {
      ideograph_gaps.push_back(chars[i].x - chars[i - 1].x);
    }
  }
  double ideograph_pitch = 0;
  if (ideograph_gaps.size() >= 2) {
    std::nth_element(ideograph_gaps.begin(), ideograph_gaps.begin() + ideograph_gaps.size() / 2,
                     ideograph_gaps.end());
    ideograph_pitch = ideograph_gaps[ideograph_gaps.size() / 2];
  }
  auto unsure = [&](const Char& c) {
    const bool inside = c.x >= core.start && c.x < core.end;
    return c.probability < (inside ? kEdgeConfidence : kMarginConfidence);
  };
  auto begin = chars.begin();
  auto end = chars.end();
  while (begin < end && unsure(*begin)) ++begin;
  while (end > begin && unsure(*(end - 1))) --end;
  // A few unsure characters cut off from the rest by a wide gap are background, at either end.
  if (pitch > 0 && end - begin > 2) {
    for (auto it = begin + 1; it < end && it <= begin + kStrayCount; ++it) {
      if (it->x - (it - 1)->x > kStrayGap * pitch &&
          std::all_of(begin, it, [](const Char& c) { return c.probability < kStrayConfidence; })) {
        begin = it;
        break;
      }
    }
    for (auto it = end - 1; it > begin && it >= end - kStrayCount; --it) {
      if (it->x - (it - 1)->x > kStrayGap * pitch &&
          std::all_of(it, end, [](const Char& c) { return c.probability < kStrayConfidence; })) {
        end = it;
        break;
      }
    }
  }
  auto texts = [&](auto from, auto to) {
    std::vector<std::string> out;
    for (auto it = from; it < to; ++it) out.push_back(classes_[it->cls]);
    return out;
  };
  if (end - begin > 1 && (end - 1)->probability < kUnpairedQuoteConfidence &&
      unpaired_quote(classes_[(end - 1)->cls], true, texts(begin, end - 1))) {
    --end;
  }
  if (end - begin > 1 && begin->probability < kUnpairedQuoteConfidence &&
      unpaired_quote(classes_[begin->cls], false, texts(begin + 1, end))) {
    ++begin;
  }
  // The widest run of columns without the text's pixels between each two Latin characters,
  // where both have pixels of the text at their middles (when the text's colour is missed,
  // the picture tells nothing).
  std::vector<int> runs(chars.size(), -1);
  cv::Mat columns;
  for (auto it = begin + 1; it < end; ++it) {
    const std::string &before = classes_[(it - 1)->cls], &after = classes_[it->cls];
    if (is_wide(before) || is_wide(after) || it->cls == space || (it - 1)->cls == space ||
        (is_digit(before) && is_digit(after))) {
      continue;
    }
    if (columns.empty()) {
      const cv::Mat text = text_pixels(bgr, cv::Rect(core.start, 0, core.size(), bgr.rows));
      cv::reduce(text, columns, 0, cv::REDUCE_SUM, CV_32S);
    }
    const int from = static_cast<int>(std::ceil((it - 1)->x)), to = static_cast<int>(it->x);
    if (widest_empty_run(columns, from - 1, from + 2) < 3 &&
        widest_empty_run(columns, to - 1, to + 2) < 3) {
      runs[it - chars.begin()] = widest_empty_run(columns, from, to);
    }
  }
  // A gap between words is wide against the line's height and against the usual gap between
  // its letters.
  std::vector<int> measured;
  for (int run : runs) {
    if (run >= 0) measured.push_back(run);
  }
  double usual_run = 0;
  if (!measured.empty()) {
    std::nth_element(measured.begin(), measured.begin() + measured.size() / 2, measured.end());
    usual_run = measured[measured.size() / 2];
  }
  auto gap_before = [&](size_t i) {
    return runs[i] >= 0 && runs[i] >= kWordGap * bgr.rows &&
           runs[i] >= kWordToLetterGap * usual_run;
  };
  Reading reading;
  double sum = 0;
  for (auto it = begin; it < end; ++it) {
    if (!reading.text.empty() && reading.text.back() != ' ' && it->cls != space &&
        space_between(classes_[(it - 1)->cls], classes_[it->cls], it->space_before,
                      ideograph_pitch > 0 && it->x - (it - 1)->x > kPhraseGap * ideograph_pitch,
                      gap_before(it - chars.begin()))) {
      reading.text += ' ';
    }
    if (it->cls == space && (reading.text.empty() || it + 1 == end || reading.text.back() == ' ')) {
      continue;
    }
    reading.text += classes_[it->cls];
    sum += it->probability;
  }
  if (end > begin) reading.confidence = static_cast<float>(sum / (end - begin));
  if (chars.size() == 1 || end - begin == 1) {
    // The classes the model weighed at the one character's step, most likely first.
    const float* row = scores.ptr<float>(0, (end - begin == 1 ? begin : chars.begin())->step);
    std::vector<int> order;
    for (int k = 1; k < space; ++k) {
      if (row[k] >= kChoiceProbability) order.push_back(k);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) { return row[a] > row[b]; });
    for (int k : order) reading.choices.push_back({classes_[k], row[k]});
  }
  return reading;
}

}  // namespace subtext::local_ocr
