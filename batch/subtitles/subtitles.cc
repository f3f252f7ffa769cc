#include "subtitles/subtitles.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

namespace subtext::batch {
namespace {

std::u32string significant_code_points(const std::string& utf8) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  std::u32string points;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (u_isUWhiteSpace(c) || u_ispunct(c)) continue;
    points.push_back(static_cast<char32_t>(c));
  }
  return points;
}

std::string join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// The texts of one run of subtitle samples, cut where the readings settle on a new text of the
// same length: a replaced character. A line that comes or goes beside the subtitle is what the
// engine makes of a busy background, so it never cuts a subtitle.
std::vector<std::pair<size_t, size_t>> stable_splits(const std::vector<std::string>& texts) {
  std::vector<std::pair<size_t, size_t>> parts;
  size_t begin = 0;
  for (size_t i = 2; i + 1 < texts.size(); ++i) {
    const std::string& before = texts[i - 1];
    if (i - 2 < begin || texts[i - 2] != before || texts[i] == before || texts[i + 1] != texts[i]) {
      continue;
    }
    if (std::find(texts.begin() + i, texts.end(), before) != texts.end()) continue;
    if (significant_code_points(before).size() != significant_code_points(texts[i]).size()) {
      continue;
    }
    parts.emplace_back(begin, i);
    begin = i;
  }
  parts.emplace_back(begin, texts.size());
  return parts;
}

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Ties go to the reading with fewer lines (a stray line is background), then to the first.
std::string most_frequent(const std::vector<std::string>& texts, size_t begin, size_t end) {
  std::map<std::string, size_t> counts;
  for (size_t i = begin; i < end; ++i) ++counts[texts[i]];
  std::string best;
  size_t best_count = 0;
  for (size_t i = begin; i < end; ++i) {
    const size_t count = counts[texts[i]];
    if (count > best_count || (count == best_count && line_count(texts[i]) < line_count(best))) {
      best_count = count;
      best = texts[i];
    }
  }
  return best;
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

std::vector<Cue> build_cues(const std::vector<Sample>& samples, double video_end_ms) {
  std::vector<const Sample*> known;
  for (const Sample& sample : samples) {
    if (sample.lines) known.push_back(&sample);
  }
  std::vector<Cue> cues;
  size_t i = 0;
  while (i < known.size()) {
    std::string text = join(*known[i]->lines);
    if (text.empty()) {
      ++i;
      continue;
    }
    // A run of readings of one subtitle, up to an empty one or one that is not just noise.
    std::vector<std::string> texts{text};
    size_t next = i + 1;
    for (; next < known.size(); ++next) {
      std::string reading = join(*known[next]->lines);
      if (reading.empty() || !same_subtitle(texts.back(), reading)) break;
      texts.push_back(std::move(reading));
    }
    for (const auto& [begin, end] : stable_splits(texts)) {
      Cue cue;
      cue.start_ms = known[i + begin]->boundary_ms;
      cue.end_ms = i + end < known.size() ? known[i + end]->boundary_ms : video_end_ms;
      cue.text = most_frequent(texts, begin, end);
      cues.push_back(std::move(cue));
    }
    i = next;
  }
  return cues;
}

}  // namespace subtext::batch
