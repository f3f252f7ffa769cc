#include "subtitles/subtitles.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <vector>

#include "subtitles/held_lines.h"

namespace subtext::batch {

namespace {

bool han(UChar32 c) {
  UErrorCode error = U_ZERO_ERROR;
  return uscript_getScript(c, &error) == USCRIPT_HAN;
}

// A dash the recogniser reads where the picture shows 一 (one stroke across) between two
// Chinese characters.
bool dash_for_one(const icu::UnicodeString& text, int32_t at) {
  const UChar32 c = text.char32At(at);
  if (c != 0x2014 && c != 0x2015 && c != 0x2013 && c != 0x2500 && c != 0xFF0D && c != '-') {
    return false;
  }
  if (at == 0 || !han(text.char32At(text.moveIndex32(at, -1)))) return false;
  const int32_t after = text.moveIndex32(at, 1);
  return after < text.length() && han(text.char32At(after));
}

}  // namespace

std::u32string significant_code_points(const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  std::u32string points;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (dash_for_one(text, i)) {
      points.push_back(U'\u4E00');
      continue;
    }
    if (u_isUWhiteSpace(c) || u_ispunct(c)) continue;
    points.push_back(static_cast<char32_t>(c));
  }
  return points;
}

namespace {

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Whether two readings hold the same lines but for lines that come or go beside them: what
// the engine makes of a busy background, which never cuts a subtitle.
bool same_but_stray_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::vector<std::string>& fewer = a.size() <= b.size() ? a : b;
  const std::vector<std::string>& more = a.size() <= b.size() ? b : a;
  if (fewer.empty() || fewer.size() == more.size()) return false;
  size_t found = 0;
  for (const std::string& line : more) {
    if (found < fewer.size() && reading_distance(line, fewer[found]) == 0) ++found;
  }
  return found == fewer.size();
}

// Whether `next` goes on the subtitle whose latest reading is `last`: the same text (up to
// spaces and punctuation), the same lines with a stray line beside them, or, when the picture
// did not change, a reading that differs only by noise.
bool goes_on(const Sample& next, const std::vector<std::string>& last) {
  const std::vector<std::string>& lines = *next.lines;
  if (lines.empty()) return false;
  if (reading_distance(join(lines), join(last)) == 0) return true;
  if (same_but_stray_lines(lines, last)) return true;
  return !next.picture_changed && same_subtitle(join(lines), join(last));
}

// Whether `missed`, between two readings of one subtitle, lost a line of it rather than showing
// a gap: some of its lines are left, or its picture did not change.
bool lost_a_line(const Sample& missed, const std::vector<std::string>& around) {
  const std::vector<std::string>& lines = *missed.lines;
  if (lines.size() >= around.size()) return false;
  if (lines.empty()) return !missed.picture_changed;
  return same_but_stray_lines(lines, around);
}

}  // namespace

size_t reading_distance(const std::string& a, const std::string& b) {
  const std::u32string x = significant_code_points(a);
  const std::u32string y = significant_code_points(b);
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

bool same_subtitle(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const size_t distance = reading_distance(a, b);
  const size_t longer =
      std::max(significant_code_points(a).size(), significant_code_points(b).size());
  return distance <= 1 || static_cast<double>(distance) <= kNoiseShare * longer;
}

std::vector<Cue> build_cues(const std::vector<Sample>& samples, double video_end_ms,
                            double frame_ms) {
  std::vector<const Sample*> known;
  for (const Sample& sample : samples) {
    if (sample.lines) known.push_back(&sample);
  }
  const auto weighed = [&](size_t k) {
    const double until = k + 1 < known.size() ? known[k + 1]->boundary_ms : video_end_ms;
    return HeldReading{join(*known[k]->lines), std::max(0.0, until - known[k]->boundary_ms)};
  };
  std::vector<Piece> pieces;
  size_t i = 0;
  while (i < known.size()) {
    if (known[i]->lines->empty()) {
      ++i;
      continue;
    }
    // The readings of one subtitle, up to a reading that is not it.
    std::vector<HeldReading> readings{weighed(i)};
    const std::vector<std::string>* last = &*known[i]->lines;
    size_t next = i + 1;
    while (next < known.size()) {
      if (goes_on(*known[next], *last)) {
        readings.push_back(weighed(next));
        last = &*known[next]->lines;
        ++next;
      } else if (next + 1 < known.size() && lost_a_line(*known[next], *last) &&
                 reading_distance(join(*known[next + 1]->lines), join(*last)) == 0) {
        next += 2;  // the detector missed a line once; the reading after shows it again
        readings.push_back(weighed(next - 1));
      } else {
        break;
      }
    }
    Piece piece;
    piece.cue.start_ms = known[i]->boundary_ms;
    piece.cue.end_ms = next < known.size() ? known[next]->boundary_ms : video_end_ms;
    piece.cue.text = best_reading(readings, frame_ms);
    piece.readings = std::move(readings);
    pieces.push_back(std::move(piece));
    i = next;
  }
  return join_held_lines(pieces, frame_ms);
}

}  // namespace subtext::batch
