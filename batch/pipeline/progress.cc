/*
 * Redraws one terminal line in place, by returning to its start and erasing it, and works out the
 * time left from the share done.
 */
#include "pipeline/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace subtext::batch {

using Clock = std::chrono::steady_clock;

std::string minutes_seconds(double seconds) {
  // Rounding comes before the split into minutes, so 59.6 gives 1:00 and not 0:60.
  const long long total = std::llround(std::max(0.0, seconds));
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
  return buffer;
}

ProgressLine::ProgressLine(std::ostream& err, bool enabled, std::string name)
    : err_(err), enabled_(enabled), name_(std::move(name)), start_(Clock::now()), last_(start_) {}

void ProgressLine::update(double fraction) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  // The first update after construction or clear is drawn at once.
  if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line = "\r\033[K" + name_ + ": " + std::to_string(static_cast<int>(fraction * 100)) +
                     "% " + minutes_seconds(elapsed) + " elapsed";
  // 13 s at 0.42 gives 13 / 0.42 - 13, about 18 s left.
  if (fraction > 0.01) line += ", " + minutes_seconds(elapsed / fraction - elapsed) + " left";
  err_ << line << std::flush;
  shown_ = true;
}

void ProgressLine::clear() {
  if (enabled_ && shown_) err_ << "\r\033[K" << std::flush;
  shown_ = false;
}

}  // namespace subtext::batch
