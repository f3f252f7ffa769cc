#include "subtitles/held_lines.h"

#include <algorithm>
#include <map>

namespace subtext::batch {
namespace {

size_t line_count(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

bool partial_reading(const std::string& part, const std::string& whole) {
  if (line_count(part) != line_count(whole)) return false;
  const std::u32string p = significant_code_points(part);
  const std::u32string w = significant_code_points(whole);
  return p.size() >= kPartialLength && 2 * p.size() >= w.size() && p.size() <= w.size() &&
         w.find(p) != std::u32string::npos;
}

bool near_copy(const std::string& a, const std::string& b) {
  const size_t x = significant_code_points(a).size();
  const size_t y = significant_code_points(b).size();
  const size_t distance = reading_distance(a, b);
  return distance < std::min(x, y) && static_cast<double>(distance) <= kNoiseShare * std::max(x, y);
}

bool same_held_line(const Piece& earlier, const Piece& later, double frame_ms) {
  if (earlier.cue.end_ms != later.cue.start_ms) return false;  // a gap between them
  const std::string& a = earlier.cue.text;
  const std::string& b = later.cue.text;
  if (partial_reading(a, b) || partial_reading(b, a)) return true;
  const double shorter =
      std::min(earlier.cue.end_ms - earlier.cue.start_ms, later.cue.end_ms - later.cue.start_ms);
  return shorter < kFewFrames * frame_ms && near_copy(a, b);
}

bool one_character_apart(const std::string& a, const std::string& b) {
  return reading_distance(a, b) <= 1 && line_count(a) == line_count(b) &&
         std::min(significant_code_points(a).size(), significant_code_points(b).size()) >=
             kLongLine;
}

std::string best_reading(const std::vector<HeldReading>& readings, double frame_ms) {
  std::map<std::string, double> stood;
  for (const HeldReading& r : readings) stood[r.text] += r.ms;
  std::string best;
  double best_ms = -1;
  // Between readings that agree as long, up to a frame: fewer lines (a stray line is
  // background), then more of the line read, then the first.
  const auto reads_better = [&](const std::string& text) {
    if (line_count(text) != line_count(best)) return line_count(text) < line_count(best);
    return significant_code_points(text).size() > significant_code_points(best).size();
  };
  for (const HeldReading& r : readings) {
    double agreed = 0;
    for (const auto& [text, ms] : stood) {
      if (text == r.text || partial_reading(text, r.text)) agreed += ms;
    }
    if (best_ms >= 0 && r.text == best) continue;
    if (best_ms < 0 || agreed > best_ms + frame_ms ||
        (agreed >= best_ms - frame_ms && reads_better(r.text))) {
      best_ms = std::max(agreed, best_ms);
      best = r.text;
    }
  }
  return best;
}

std::vector<Cue> join_held_lines(const std::vector<Piece>& pieces, double frame_ms) {
  std::vector<Piece> lines;  // the cues, each with all its readings
  size_t i = 0;
  while (i < pieces.size()) {
    size_t next = i + 1;
    // Whether pieces[k] touches the one before it and is one held line with any piece of the
    // line so far (as if it touched it): a tail read after a misreading is still a piece of the
    // whole line read before.
    const auto joins = [&](size_t k) {
      if (pieces[k - 1].cue.end_ms != pieces[k].cue.start_ms) return false;
      for (size_t j = i; j < next; ++j) {
        Piece earlier = pieces[j];
        earlier.cue.start_ms += pieces[k].cue.start_ms - earlier.cue.end_ms;
        earlier.cue.end_ms = pieces[k].cue.start_ms;
        if (same_held_line(earlier, pieces[k], frame_ms)) return true;
      }
      return false;
    };
    // Whether pieces[next] is the line read one character apart, with the line going on after
    // it: a misreading inside a held line, whatever its length.
    const auto inside = [&]() {
      if (next + 1 >= pieces.size() || !joins(next + 1) ||
          pieces[next - 1].cue.end_ms != pieces[next].cue.start_ms) {
        return false;
      }
      for (size_t j = i; j < next; ++j) {
        if (one_character_apart(pieces[j].cue.text, pieces[next].cue.text)) return true;
      }
      return false;
    };
    // Whether pieces[i] is the head of a held line misread while it settled: it follows no
    // piece, and the line read one character apart right after it stands longer.
    const auto misread_head = [&]() {
      const Piece& head = pieces[i];
      const Piece& line = pieces[i + 1];
      return next == i + 1 && (i == 0 || pieces[i - 1].cue.end_ms != head.cue.start_ms) &&
             head.cue.end_ms == line.cue.start_ms &&
             one_character_apart(head.cue.text, line.cue.text) &&
             head.cue.end_ms - head.cue.start_ms < line.cue.end_ms - line.cue.start_ms;
    };
    while (next < pieces.size()) {
      if (joins(next) || misread_head()) {
        ++next;
      } else if (inside()) {
        next += 2;
      } else {
        break;
      }
    }
    Cue cue = pieces[i].cue;
    cue.end_ms = pieces[next - 1].cue.end_ms;
    std::vector<HeldReading> readings;
    for (size_t k = i; k < next; ++k) {
      readings.insert(readings.end(), pieces[k].readings.begin(), pieces[k].readings.end());
    }
    cue.text = best_reading(readings, frame_ms);
    lines.push_back({std::move(cue), std::move(readings)});
    i = next;
  }
  // A glimpse no cue of a few frames or more reads too: a stray digit or a ghost in passing.
  const auto glimpse = [&](const Piece& p) {
    return p.cue.end_ms - p.cue.start_ms < kGlimpseFrames * frame_ms;
  };
  std::vector<Cue> cues;
  for (const Piece& line : lines) {
    const bool confirmed = std::any_of(lines.begin(), lines.end(), [&](const Piece& other) {
      return !glimpse(other) &&
             std::any_of(other.readings.begin(), other.readings.end(), [&](const HeldReading& r) {
               return reading_distance(r.text, line.cue.text) == 0;
             });
    });
    if (!glimpse(line) || confirmed) cues.push_back(line.cue);
  }
  return cues;
}

}  // namespace subtext::batch
