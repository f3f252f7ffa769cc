#include "locate/line_tracks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

namespace subtext::batch {
namespace {

// Boxes lower than this many pixels or this share of the frame are too small to read, and
// boxes taller than a quarter of the frame are titles or pictures, not subtitle lines.
constexpr int kMinBoxHeight = 6;
constexpr double kMaxBoxHeightShare = 0.25;
// A place is recurring text when this many samples show it.
constexpr size_t kMinSamples = 3;
// Text that keeps one extent over this many seconds is part of the picture (a logo, a sign in a
// long shot): subtitles change within a few seconds. Shorter runs of one extent are lines shown
// on several close samples, as in a short clip.
constexpr double kStillSeconds = 8;
// Samples closer than this are one moment of the video: a line shown on one of them only, next
// to another line of the same place, was shown for less than a subtitle is.
constexpr double kFleetingSeconds = 0.7;

// One detected box with the sample it came from and what it showed.
struct Found {
  cv::Rect box;
  size_t sample;
  BoxLook look;
};

int centre_y2(const cv::Rect& r) { return 2 * r.y + r.height; }  // twice the centre, exact

// Same line position: like heights and centres within a third of a line of each other.
bool same_line(const cv::Rect& a, const cv::Rect& b) {
  const int low = std::min(a.height, b.height), high = std::max(a.height, b.height);
  return high * 10 <= low * 14 && std::abs(centre_y2(a) - centre_y2(b)) * 3 <= low * 2;
}

size_t root(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// The lines one track shows, each once: an extent, what it looked like, and its samples (as
// indices into the track's samples).
struct Kind {
  std::pair<int, int> extent;
  BoxLook look;
  std::vector<size_t> at;
};

// Twice the place of an extent that lines of one alignment share: their middle, their left end
// or their right end.
using Anchor = std::function<int(const std::pair<int, int>&)>;

// The number of different lines among `kinds` that share one anchor with most others: the anchor
// value held by the most samples, and the kinds within `tolerance` of it. Subtitles change text
// about one centre (or one end when aligned); a sign's extent changes only when other text
// crosses it and widens it to one side, and a counter in a corner keeps one edge. Measured on
// renders: centred lines keep their middle within 3 px (line height 29 to 75 px), while a sign
// crossed by moving text had its middle moved 12 to 38 px (line height 64).
int distinct_about(const std::vector<Kind>& kinds, const Anchor& anchor, int tolerance,
                   const std::function<bool(const Kind&)>& counts) {
  size_t most = 0;
  int centre = 0;
  for (const Kind& k : kinds) {
    size_t n = 0;
    for (const Kind& other : kinds) {
      if (std::abs(anchor(other.extent) - anchor(k.extent)) <= tolerance) n += other.at.size();
    }
    if (n > most) most = n, centre = anchor(k.extent);
  }
  return static_cast<int>(std::count_if(kinds.begin(), kinds.end(), [&](const Kind& k) {
    return std::abs(anchor(k.extent) - centre) <= tolerance && counts(k);
  }));
}

Track make_track(const std::vector<Found>& found, const std::vector<size_t>& members,
                 const std::vector<double>& times) {
  Track t;
  std::vector<int> heights, centres;
  std::vector<BoxLook> looks;  // per sample: the box's look when the sample has one box there
  t.top = t.left = INT32_MAX;
  t.bottom = t.right = INT32_MIN;
  for (size_t i : members) {
    const cv::Rect& b = found[i].box;
    heights.push_back(b.height);
    centres.push_back(centre_y2(b));
    t.top = std::min(t.top, b.y);
    t.bottom = std::max(t.bottom, b.y + b.height);
    t.left = std::min(t.left, b.x);
    t.right = std::max(t.right, b.x + b.width);
    auto at = std::lower_bound(t.samples.begin(), t.samples.end(), found[i].sample);
    const size_t k = at - t.samples.begin();
    if (at == t.samples.end() || *at != found[i].sample) {
      t.samples.insert(at, found[i].sample);
      t.extents.insert(t.extents.begin() + k, {b.x, b.x + b.width});
      looks.insert(looks.begin() + k, found[i].look);
    } else {
      t.extents[k] = {std::min(t.extents[k].first, b.x),
                      std::max(t.extents[k].second, b.x + b.width)};
      looks[k] = BoxLook{};  // a line split into pieces: its look is not one box's
    }
  }
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  t.height = heights[heights.size() / 2];
  const auto [low, high] = std::minmax_element(centres.begin(), centres.end());
  t.drift = (*high - *low) / 2;
  // Centred lines one character apart differ by half a character at either end.
  const int tolerance = std::max(3, t.height / 4);
  // Runs of samples in a row that show the track: within one, a line of one extent whose look
  // changes is one line fading or over a changing picture (a title fading in and out); a line
  // of one extent that looks different after a gap is another line (one-character lines).
  std::vector<size_t> run(t.samples.size(), 0);
  for (size_t k = 1; k < t.samples.size(); ++k) {
    run[k] = run[k - 1] + (t.samples[k] != t.samples[k - 1] + 1);
  }
  std::vector<Kind> kinds;
  for (size_t k = 0; k < t.extents.size(); ++k) {
    const auto& e = t.extents[k];
    const auto known = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& kind) {
      return std::abs(kind.extent.first - e.first) <= tolerance &&
             std::abs(kind.extent.second - e.second) <= tolerance &&
             (same_look(kind.look, looks[k]) || run[kind.at.back()] == run[k]);
    });
    if (known == kinds.end()) {
      kinds.push_back({e, looks[k], {k}});
    } else {
      known->at.push_back(k);
    }
  }
  const auto every = [](const Kind&) { return true; };
  t.distinct = distinct_about(
      kinds, [](const auto& e) { return e.first + e.second; }, tolerance, every);
  // Aligned lines share one end, and so does a sign with text crossing it, which widens it a
  // little more on each of the close samples it is crossed on: a line counts when it was held
  // (on two samples, or on one whose neighbours, if close, do not show another line there).
  const auto held = [&](const Kind& kind) {
    if (kind.at.size() >= 2) return true;
    const size_t k = kind.at.front();
    const auto other_close = [&](size_t j) {
      return t.samples[j] + 1 == t.samples[k] || t.samples[k] + 1 == t.samples[j]
                 ? std::abs(times[t.samples[j]] - times[t.samples[k]]) <= kFleetingSeconds
                 : false;
    };
    return !(k > 0 && other_close(k - 1)) && !(k + 1 < t.samples.size() && other_close(k + 1));
  };
  t.held = static_cast<int>(std::count_if(kinds.begin(), kinds.end(),
                                          [](const Kind& kind) { return kind.at.size() >= 2; }));
  t.aligned = std::max(distinct_about(
                           kinds, [](const auto& e) { return 2 * e.first; }, tolerance, held),
                       distinct_about(
                           kinds, [](const auto& e) { return 2 * e.second; }, tolerance, held));
  // Still text holds one line in three samples of four, or in half of them within one stretch
  // of time (a sign in one shot, with other text crossing it now and then). Lines of equal
  // length recur too, but spread over the video, and look different when their pixels are known.
  const Kind& most =
      *std::max_element(kinds.begin(), kinds.end(),
                        [](const Kind& a, const Kind& b) { return a.at.size() < b.at.size(); });
  const size_t first = t.samples[most.at.front()], last = t.samples[most.at.back()];
  const size_t n = t.samples.size(), stretch = last - first + 1;
  const double seconds = times[last] - times[first];
  t.still =
      most.at.size() * 4 >= n * 3 ||
      (most.at.size() * 2 >= n && stretch * 2 <= most.at.size() * 3 && seconds >= kStillSeconds);
  return t;
}

// Whether two boxes lie in one place: every edge within a quarter of their height.
bool same_place(const cv::Rect& a, const cv::Rect& b) {
  const int tolerance = std::max(3, std::min(a.height, b.height) / 4);
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
         std::abs(a.br().x - b.br().x) <= tolerance && std::abs(a.br().y - b.br().y) <= tolerance;
}

// The sorted samples, without repeats, of the boxes of `found` that `pick` picks.
std::vector<size_t> samples_where(const std::vector<Found>& found,
                                  const std::function<bool(const Found&)>& pick) {
  std::vector<size_t> where;
  for (const Found& g : found) {
    if (pick(g)) where.push_back(g.sample);
  }
  std::sort(where.begin(), where.end());
  where.erase(std::unique(where.begin(), where.end()), where.end());
  return where;
}

// The boxes less those of text that stays in one place, which are added to `still`: a box whose
// place holds a box that looks like it in three samples of four (or in half, within one stretch
// of time), over kStillSeconds or more, is a logo, a channel name or a watermark, and so is
// a box that holds most of such a box (the logo merged with text crossing it). Left in,
// such a box at the height of subtitles (a corner logo beside a top line) would widen their
// track to one side and hide its changing lines.
std::vector<Found> without_still_boxes(const std::vector<Found>& found, size_t sample_count,
                                       const std::vector<double>& times,
                                       std::vector<cv::Rect>& still) {
  for (const Found& f : found) {
    if (std::any_of(still.begin(), still.end(), [&](const cv::Rect& s) { return s == f.box; }))
      continue;
    const std::vector<size_t> where = samples_where(found, [&](const Found& g) {
      return same_place(f.box, g.box) && same_look(f.look, g.look);
    });
    if (where.empty()) continue;
    // In three samples of four, or in half of them within one stretch of time (lines of one
    // length recur too, but spread over the video).
    const size_t n = where.size(), stretch = where.back() - where.front() + 1;
    const bool held = n * 4 >= sample_count * 3 || (n * 2 >= sample_count && stretch * 2 <= n * 3);
    if (n >= kMinSamples && held && times[where.back()] - times[where.front()] >= kStillSeconds) {
      still.push_back(f.box);
    }
  }
  // A box that holds most of a still one is that text merged with something crossing it.
  std::vector<Found> kept;
  for (const Found& f : found) {
    const bool on_still = std::any_of(still.begin(), still.end(), [&](const cv::Rect& s) {
      return (f.box & s).area() * 2 >= s.area();
    });
    if (!on_still) kept.push_back(f);
  }
  return kept;
}

// Whether two boxes are at one line's place: on one line and over shared columns.
bool same_spot(const cv::Rect& a, const cv::Rect& b) {
  return same_line(a, b) && a.x < b.br().x && b.x < a.br().x;
}

// The boxes less those of text that changes within a few frames wherever it is seen (a running
// clock, a frame counter), whose places are added to `counters`: the box's place shows text that
// changed in half of its samples or more, and in at least kMinSamples. A subtitle changes at
// most at its ends, and a busy background now and then.
std::vector<Found> without_counters(const std::vector<Found>& found,
                                    std::vector<cv::Rect>& counters) {
  std::vector<Found> kept;
  for (const Found& f : found) {
    const auto near = [&](const Found& g) { return same_spot(f.box, g.box); };
    const size_t changing =
        samples_where(found, [&](const Found& g) { return near(g) && g.look.changing; }).size();
    const size_t shown = samples_where(found, near).size();
    if (changing >= kMinSamples && changing * 2 >= shown) {
      counters.push_back(f.box);
    } else {
      kept.push_back(f);
    }
  }
  return kept;
}

}  // namespace

bool held_centred(const Track& t, int frame_width) {
  const int tolerance = std::max(t.height, frame_width / 20);
  size_t near = 0;
  for (const auto& [x1, x2] : t.extents) near += std::abs(x1 + x2 - frame_width) <= 2 * tolerance;
  return near * 4 >= t.extents.size() * 3;
}

std::vector<Track> tracks_of(const SampledBoxes& samples, const SampledLooks& looks,
                             const std::vector<double>& times, cv::Size frame,
                             std::vector<cv::Rect>& kept_out) {
  const int max_height = static_cast<int>(frame.height * kMaxBoxHeightShare);
  std::vector<Found> found;
  for (size_t s = 0; s < samples.size(); ++s) {
    for (size_t i = 0; i < samples[s].size(); ++i) {
      const cv::Rect inside = samples[s][i] & cv::Rect(0, 0, frame.width, frame.height);
      if (inside.height < kMinBoxHeight || inside.height > max_height) continue;
      if (inside.width * 2 < inside.height) continue;  // a vertical sliver, not a line
      const bool looked = s < looks.size() && i < looks[s].size();
      found.push_back({inside, s, looked ? looks[s][i] : BoxLook{}});
    }
  }
  found = without_counters(found, kept_out);
  found = without_still_boxes(found, samples.size(), times, kept_out);
  std::vector<size_t> parent(found.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (size_t i = 0; i < found.size(); ++i) {
    for (size_t j = i + 1; j < found.size(); ++j) {
      if (same_line(found[i].box, found[j].box)) parent[root(parent, i)] = root(parent, j);
    }
  }
  std::vector<std::vector<size_t>> members(found.size());
  for (size_t i = 0; i < found.size(); ++i) members[root(parent, i)].push_back(i);
  std::vector<Track> tracks;
  for (const auto& m : members) {
    if (!m.empty()) tracks.push_back(make_track(found, m, times));
  }
  return tracks;
}

}  // namespace subtext::batch
