#include "locate/moved_lines.h"

#include <algorithm>

#include "locate/line_tracks.h"

namespace subtext::batch {
namespace {

// So many samples in a row without text in the bands make a silent stretch: one is the pause
// between two subtitles, two a longer one.
constexpr size_t kSilentSamples = 3;

// Whether `box` is of a line's size (as tracks_of keeps boxes) and lies in one of `bands`.
bool in_a_band(const cv::Rect& box, const std::vector<Band>& bands, cv::Size frame) {
  if (box.height * 4 > frame.height || box.width * 2 < box.height) return false;
  return std::any_of(bands.begin(), bands.end(),
                     [&](const Band& b) { return box.y < b.rect.br().y && box.br().y > b.rect.y; });
}

}  // namespace

std::vector<Stretch> silent_stretches(const SampledBoxes& samples, const std::vector<Band>& bands,
                                      cv::Size frame) {
  std::vector<Stretch> stretches;
  if (bands.empty()) return stretches;
  size_t run = 0;
  for (size_t s = 0; s <= samples.size(); ++s) {
    const bool silent = s < samples.size() &&
                        std::none_of(samples[s].begin(), samples[s].end(),
                                     [&](const cv::Rect& b) { return in_a_band(b, bands, frame); });
    if (silent) {
      ++run;
      continue;
    }
    if (run >= kSilentSamples) stretches.push_back({s - run, s - 1});
    run = 0;
  }
  return stretches;
}

std::optional<Band> moved_line_band(const SampledBoxes& samples, const std::vector<double>& times,
                                    const SampledLooks& looks, cv::Size frame,
                                    const std::vector<Band>& bands) {
  if (bands.empty() || samples.empty()) return std::nullopt;
  std::vector<cv::Rect> still;
  const std::vector<Track> tracks = tracks_of(samples, looks, times, frame, still);
  const int height = bands.front().line_height;
  const Track* best = nullptr;
  for (const Track& t : tracks) {
    if (t.samples.size() < 3 || t.drift * 4 > t.height) continue;
    if (t.height * 10 > height * 14 || t.height * 14 < height * 10) continue;
    // Appears and leaves inside the stretch.
    if (t.samples.front() == 0 || t.samples.back() + 1 == samples.size()) continue;
    if (!held_centred(t, frame.width)) continue;
    const bool banded = std::any_of(bands.begin(), bands.end(), [&](const Band& b) {
      return t.top < b.rect.br().y && t.bottom > b.rect.y;
    });
    if (banded) continue;
    if (best == nullptr || t.samples.size() > best->samples.size()) best = &t;
  }
  if (best == nullptr) return std::nullopt;
  return band_of_track(*best, samples, frame, still);
}

}  // namespace subtext::batch
