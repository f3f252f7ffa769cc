#include "change/band_changes.h"

#include <algorithm>

#include "change/steady_picture.h"

namespace subtext::batch {
namespace {

std::string joined(const std::optional<std::vector<std::string>>& lines) {
  std::string text;
  if (!lines) return text;
  for (const std::string& line : *lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// A print held to compare later ones with: its shrunk band is read only from the later print
// of text_kept (the current run's), so a held print lets it go (as large as the band at 1080p).
TextPrint held_print(TextPrint print) {
  print.colour.release();
  return print;
}

}  // namespace

BandChanges::BandChanges(BandReader read, Follow follow, int track, size_t steady)
    : read_(std::move(read)),
      follow_(follow),
      track_(track),
      steady_(std::max<size_t>(steady, 1)) {}

void BandChanges::add(double ms, const cv::Mat& band) {
  ++frames_;
  TextPrint print = text_print(band);
  if (follow_ == Follow::samples) {
    add_sample(ms, band, std::move(print));
    return;
  }
  if (run_ && !blind_) {
    CellMask changed;
    const bool differ = prints_differ(run_->print, print, ignored(run_->print), &changed);
    note_changes(changed);
    if (!differ) {
      ++run_length_;
      if (run_settled_) return;
      keep_steady(ms, band);
      if (run_length_ >= kStableFrames && steady_frames_kept()) settle();
      return;
    }
  }
  // A stable picture still waiting for its steady frames is read with those it has.
  if (run_ && !run_settled_ && run_length_ >= kStableFrames) settle();
  if (run_ && !run_settled_) {
    transition_.push_back(std::move(*run_));
    // A transition frame is read, never compared again: its print (larger than the band
    // itself when the band is not shrunk) is let go.
    transition_.back().print = TextPrint();
    if (transition_.size() > kMaxTransition) transition_.pop_front();
  }
  run_ = Seen{ms, band.clone(), std::move(print)};
  steady_frames_.clear();
  run_length_ = 1;
  run_settled_ = false;
  if (transition_.size() >= (blind_ ? kBlindEvery : kMaxTransition)) settle();
}

void BandChanges::add_sample(double ms, const cv::Mat& band, TextPrint print) {
  Sample sample;
  sample.track = track_;
  sample.time_ms = ms;
  sample.boundary_ms = ms;
  sample.picture_changed = !sample_print_ || prints_differ(*sample_print_, print);
  BandPrint whole = band_print(band);
  if (read_band_ && same_band(whole, *read_band_)) {
    sample.lines = read_lines_;
    ++reused_;
  } else {
    ++reads_;
    sample.lines = read_(band);
    // A refused sample tells nothing, so the next one is compared with the last real reading.
    if (sample.lines) {
      read_band_ = std::move(whole);
      read_lines_ = sample.lines;
    }
  }
  sample_print_ = held_print(std::move(print));
  samples_.push_back(std::move(sample));
}

void BandChanges::finish() {
  if (follow_ == Follow::samples) return;
  if (run_ && !run_settled_) settle();
}

const CellMask* BandChanges::ignored(const TextPrint& print) const {
  if (busy_.size() != print.cell_text.size()) return nullptr;
  int calm_text = 0;
  bool any_busy = false;
  for (size_t cell = 0; cell < busy_.size(); ++cell) {
    if (busy_[cell]) {
      any_busy = true;
    } else {
      calm_text += print.cell_text[cell];
    }
  }
  return any_busy && calm_text >= kBlindPixels ? &busy_ : nullptr;
}

void BandChanges::note_changes(const CellMask& changed) {
  if (changes_.size() != changed.size()) {
    changes_.assign(changed.size(), 0);
    busy_.assign(changed.size(), 0);
  }
  for (size_t cell = 0; cell < changed.size(); ++cell) {
    changes_[cell] = static_cast<uint8_t>(changes_[cell] << 1 | (changed[cell] ? 1 : 0));
    busy_[cell] = __builtin_popcount(changes_[cell]) >= kBusyChanges;
  }
}

void BandChanges::keep_steady(double ms, const cv::Mat& band) {
  if (steady_frames_kept()) return;
  // The run's first frame can still hold the last, faint step of a fade, which the print takes
  // for noise but the darkest of the frames would keep; the steady frames start at its second.
  if (steady_frames_.empty()) {
    steady_frames_.push_back(band.clone());
    steady_ms_ = run_->ms;
    return;
  }
  if (ms - steady_ms_ < kSteadyGapMs) return;
  steady_frames_.push_back(band.clone());
  steady_ms_ = ms;
}

std::optional<std::vector<std::string>> BandChanges::reading_of(const Seen& frame) {
  ++reads_;
  return read_(frame.band);
}

std::optional<std::vector<std::string>> BandChanges::reading_of_run(
    const std::vector<cv::Mat>& steady) {
  if (steady.empty()) return reading_of(*run_);
  ++reads_;
  return read_(steady_picture(steady));
}

void BandChanges::settle() {
  run_settled_ = true;
  const std::vector<cv::Mat> steady = std::move(steady_frames_);
  steady_frames_.clear();
  const CellMask* ignore = ignored(run_->print);
  if (shown_ && !blind_ && !prints_differ(shown_->print, run_->print, ignore)) {
    transition_.clear();  // a glitch, or the encoder's flicker: the picture in force goes on
    return;
  }
  std::optional<std::vector<std::string>> lines;
  bool known = false;
  for (const Reading& r : recent_) {
    if (blind_) break;
    if (r.lines && !prints_differ(r.print, run_->print, ignore)) {
      lines = r.lines;
      known = true;
      ++reused_;
      break;
    }
  }
  if (!known) lines = reading_of_run(steady);
  blind_ = lines && !lines->empty() && text_pixels(run_->print) < kBlindPixels;
  const bool blank_before = !shown_ || (shown_->lines && shown_->lines->empty());
  size_t from = 0;
  if (lines && blank_before && transition_.size() >= kProbeEvery) {
    from = read_inside_transition(joined(lines));
  }
  if (shown_ && lines && lines == shown_->lines) {
    // The same text in another colour or brightness (a step of a fade): the subtitle goes on,
    // judged from now on against this picture.
    shown_->print = held_print(run_->print);
    transition_.clear();
    return;
  }
  Sample sample;
  sample.track = track_;
  sample.time_ms = run_->ms;
  // A held subtitle read anew (something crossed it, its background moved, a fade went on)
  // keeps its text's pixels: a different reading of it is then noise, not a new subtitle.
  // Judged against the picture that began the subtitle and the one read last, so that neither
  // what crossed it then nor a fade's first faint frame counts as its text; a picture read as
  // no text has no text to keep.
  const auto kept = [&](const TextPrint* print) {
    return print != nullptr && text_pixels(*print) >= kBlindPixels &&
           text_kept(*print, run_->print, ignore);
  };
  const bool shown_text = shown_ && shown_->lines && !shown_->lines->empty();
  sample.picture_changed =
      !((shown_text && kept(&shown_->print)) || kept(began_ ? &*began_ : nullptr));
  if (sample.picture_changed) {
    began_.reset();
    if (lines && !lines->empty()) began_ = held_print(run_->print);
  }
  sample.boundary_ms = boundary(lines, from);
  sample.lines = lines;
  samples_.push_back(std::move(sample));
  shown_ = Reading{held_print(run_->print), lines};
  if (!known) {
    recent_.push_front(*shown_);
    if (recent_.size() > kRecent) recent_.pop_back();
  }
  transition_.clear();
}

size_t BandChanges::read_inside_transition(const std::string& last) {
  std::optional<std::vector<std::string>> current =
      shown_ ? shown_->lines : std::vector<std::string>{};
  size_t from = 0;
  bool changed = false;
  for (size_t k = kProbeEvery - 1; k < transition_.size(); k += kProbeEvery) {
    const std::optional<std::vector<std::string>> lines = reading_of(transition_[k]);
    if (!lines) continue;
    const std::string before = joined(current), now = joined(lines);
    const bool same =
        now == before || (!now.empty() && !before.empty() && same_subtitle(now, before));
    // The picture the transition ends on has begun (a fade in, say): bisection places it.
    if (!same && !now.empty() && !last.empty() && same_subtitle(now, last)) break;
    if (!same) {
      Sample sample;
      sample.track = track_;
      sample.time_ms = transition_[k].ms;
      sample.boundary_ms = boundary_within(before, now, from, k);
      sample.lines = lines;
      samples_.push_back(std::move(sample));
      current = lines;
      changed = true;
    }
    from = k + 1;
  }
  if (!changed) return 0;
  // The frames read here were let go of their prints: the next picture is compared by reading.
  shown_ = Reading{TextPrint(), current};
  began_.reset();
  return from;
}

// The first frame of the transition (or the run itself) that shows the new picture as a reader
// sees it: reading a text closer to the new one than to the old, or, when the new picture has
// no text, no longer reading as the old. Readings along a fade change once, from the old text to
// the new, so bisection finds that frame in a few readings.
double BandChanges::boundary(const std::optional<std::vector<std::string>>& after, size_t from) {
  if (transition_.size() <= from || !after) return run_->ms;
  const std::string now = joined(after);
  const std::string before = shown_ ? joined(shown_->lines) : std::string();
  if (now == before) return transition_[from].ms;
  return boundary_within(before, now, from, transition_.size());
}

double BandChanges::boundary_within(const std::string& before, const std::string& now, size_t from,
                                    size_t to) {
  const auto looks_new = [&](const Seen& frame) {
    const std::optional<std::vector<std::string>> lines = reading_of(frame);
    if (!lines) return false;
    const std::string text = joined(lines);
    if (now.empty()) return text.empty() || !same_subtitle(text, before);
    if (text.empty()) return false;
    if (before.empty()) return same_subtitle(text, now);
    return reading_distance(text, now) < reading_distance(text, before);
  };
  size_t low = from, high = to;  // the answer lies in [low, high]; high reads `now`
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (looks_new(transition_[middle])) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return high < transition_.size() ? transition_[high].ms : run_->ms;
}

}  // namespace subtext::batch
