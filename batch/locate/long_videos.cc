/*
 * Finds text that shows for too small a part of a long video to make a band over all of its
 * samples. The band search is repeated on half-overlapping windows of samples, and a band is kept
 * only where its rows are still free. Each kept band then gets its time limits from the samples of
 * the whole video, not just from its window.
 */
#include "locate/long_videos.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace subtext::batch {
namespace {

// The first and the last of `samples` with a box of a line's size inside `band` (which leaves
// out a logo beside it).
std::pair<size_t, size_t> shown_between(const SampledBoxes& samples, const Band& band) {
  // With no match these starting values come back as 0 and 0, since the return takes the smaller
  // one.
  size_t first = samples.size(), last = 0;
  for (size_t s = 0; s < samples.size(); ++s) {
    for (const cv::Rect& box : samples[s]) {
      const bool inside = (box & band.rect).area() * 4 >= box.area() * 3;
      if (!inside || box.height * 2 < band.line_height) continue;
      first = std::min(first, s);
      last = s;
    }
  }
  return {std::min(first, last), last};
}

}  // namespace

// Rounds up so that samples lie no further apart than the spacing; an unknown duration gets the
// minimum.
int samples_for(double duration, int at_least) {
  if (duration <= 0) return at_least;
  return std::max(at_least, static_cast<int>(std::ceil(duration / kLongVideoSpacingSeconds)));
}

std::vector<Band> window_bands(const SampledBoxes& samples, const std::vector<double>& times,
                               const SampledLooks& looks, cv::Size frame, size_t window,
                               const std::vector<Band>& bands) {
  std::vector<Band> added;
  if (window == 0 || samples.size() <= window) return added;
  // Only rows count, so a band beside another at the same height is dropped, and earlier windows
  // win.
  const auto rows_taken = [&](const cv::Rect& rect) {
    const auto meets = [&](const Band& b) {
      return rect.y < b.rect.br().y && b.rect.y < rect.br().y;
    };
    return std::any_of(bands.begin(), bands.end(), meets) ||
           std::any_of(added.begin(), added.end(), meets);
  };
  // For 100 samples and a window of 30 the starts are 0, 15, 30, 45, 60 and 70. A window of 1
  // still needs a step of 1 to end the loop.
  const size_t step = std::max<size_t>(1, window / 2);
  for (size_t first = 0;; first += step) {
    first = std::min(first, samples.size() - window);  // the last window ends with the video
    // The window's part of each per-sample list (times and looks may be missing).
    const auto from = [&](const auto& all) {
      const size_t begin = std::min(first, all.size()), end = std::min(first + window, all.size());
      return std::decay_t<decltype(all)>(all.begin() + begin, all.begin() + end);
    };
    for (Band band : bands_from_boxes(from(samples), from(times), frame, from(looks))) {
      if (rows_taken(band.rect)) continue;
      // The search counted from the window's start; this makes it an index into all samples.
      band.typical_sample += first;
      added.push_back(band);
    }
    if (first + window >= samples.size()) break;
  }
  for (Band& band : added) {
    const auto [from, to] = shown_between(samples, band);
    // Widened to the neighbouring samples, as the text may appear or vanish between two of them.
    band.from_s = from > 0 && from - 1 < times.size() ? times[from - 1] : 0;
    band.to_s = to + 1 < times.size() ? times[to + 1] : std::numeric_limits<double>::infinity();
  }
  return added;
}

}  // namespace subtext::batch
