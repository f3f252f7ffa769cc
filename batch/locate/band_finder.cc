#include "locate/band_finder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace subtext::batch {
namespace {

// Boxes lower than this many pixels or this share of the frame are too small to read, and
// boxes taller than a quarter of the frame are titles or pictures, not subtitle lines.
constexpr int kMinBoxHeight = 6;
constexpr double kMaxBoxHeightShare = 0.25;
// A track is recurring when this many samples, and this share of all samples, show it.
constexpr size_t kMinSamples = 3;
constexpr double kMinSampleShare = 0.1;
// Text that keeps one extent over this many seconds is part of the picture (a logo, a sign in a
// long shot): subtitles change within a few seconds. Shorter runs of one extent are lines shown
// on several close samples, as in a short clip.
constexpr double kStillSeconds = 8;

// One detected box with the sample it came from.
struct Found {
  cv::Rect box;
  size_t sample;
};

// Boxes of one text line position across samples.
struct Track {
  std::vector<size_t> samples;               // sorted, without repeats
  std::vector<std::pair<int, int>> extents;  // per sample (same order): x1, x2 of its boxes
  int top = 0, bottom = 0, left = 0, right = 0;
  int height = 0;      // median box height
  int drift = 0;       // how far the box centres move up or down
  int distinct = 0;    // lines about one centre whose ends differ by more than a quarter line
  bool still = false;  // one extent dominates: text that stays put, not changing lines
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

// The number of different lines a track shows about one centre: among the extents whose middle
// lies within half of `tolerance` of the middle most of them share, those whose ends differ by
// more than `tolerance`. Subtitles change text about one centre; a sign's extent changes only
// when other text crosses it and widens it to one side, and a counter in a corner keeps one
// edge. Measured on renders: centred lines keep their middle within 3 px (line height 29 to 75
// px), while a sign crossed by moving text had its middle moved 12 to 38 px (line height 64).
int distinct_centred(const std::vector<std::pair<int, int>>& extents, int tolerance) {
  // Twice the middles, within twice half the tolerance.
  auto near = [&](const std::pair<int, int>& a, const std::pair<int, int>& b) {
    return std::abs((a.first + a.second) - (b.first + b.second)) <= tolerance;
  };
  size_t most = 0, centre = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    const size_t n = std::count_if(extents.begin(), extents.end(),
                                   [&](const auto& e) { return near(e, extents[i]); });
    if (n > most) most = n, centre = i;
  }
  std::vector<std::pair<int, int>> kinds;
  for (const auto& e : extents) {
    if (!near(e, extents[centre])) continue;
    const bool known = std::any_of(kinds.begin(), kinds.end(), [&](const auto& kind) {
      return std::abs(kind.first - e.first) <= tolerance &&
             std::abs(kind.second - e.second) <= tolerance;
    });
    if (!known) kinds.push_back(e);
  }
  return static_cast<int>(kinds.size());
}

Track make_track(const std::vector<Found>& found, const std::vector<size_t>& members,
                 const std::vector<double>& times) {
  Track t;
  std::vector<int> heights, centres;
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
    } else {
      t.extents[k] = {std::min(t.extents[k].first, b.x),
                      std::max(t.extents[k].second, b.x + b.width)};
    }
  }
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  t.height = heights[heights.size() / 2];
  const auto [low, high] = std::minmax_element(centres.begin(), centres.end());
  t.drift = (*high - *low) / 2;
  std::vector<std::pair<int, int>> kinds;
  std::vector<std::vector<size_t>> seen;  // the samples of each kind
  // Centred lines one character apart differ by half a character at either end.
  const int tolerance = std::max(3, t.height / 4);
  for (size_t k = 0; k < t.extents.size(); ++k) {
    const auto& e = t.extents[k];
    const auto known = std::find_if(kinds.begin(), kinds.end(), [&](const auto& kind) {
      return std::abs(kind.first - e.first) <= tolerance &&
             std::abs(kind.second - e.second) <= tolerance;
    });
    if (known == kinds.end()) {
      kinds.push_back(e);
      seen.push_back({t.samples[k]});
    } else {
      seen[known - kinds.begin()].push_back(t.samples[k]);
    }
  }
  t.distinct = distinct_centred(t.extents, tolerance);
  // Still text holds one extent in three samples of four, or in half of them within one
  // stretch of time (a sign in one shot, with other text crossing it now and then). Lines
  // of equal length recur too, but spread over the video.
  const auto& most = *std::max_element(
      seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  const size_t n = t.samples.size(), stretch = most.back() - most.front() + 1;
  const double seconds = times[most.back()] - times[most.front()];
  t.still = most.size() * 4 >= n * 3 ||
            (most.size() * 2 >= n && stretch * 2 <= most.size() * 3 && seconds >= kStillSeconds);
  return t;
}

// Whether two boxes lie in one place: every edge within a quarter of their height.
bool same_place(const cv::Rect& a, const cv::Rect& b) {
  const int tolerance = std::max(3, std::min(a.height, b.height) / 4);
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
         std::abs(a.br().x - b.br().x) <= tolerance && std::abs(a.br().y - b.br().y) <= tolerance;
}

// The boxes less those of text that stays in one place, which are added to `still`: a box whose
// place holds a box in three samples of four (or in half, within one stretch of time), over
// kStillSeconds or more, is a logo, a channel name or a watermark, and so is
// a box that holds most of such a box (the logo merged with text crossing it). Left in,
// such a box at the height of subtitles (a corner logo beside a top line) would widen their
// track to one side and hide its changing lines.
std::vector<Found> without_still_boxes(const std::vector<Found>& found, size_t sample_count,
                                       const std::vector<double>& times,
                                       std::vector<cv::Rect>& still) {
  for (const Found& f : found) {
    if (std::any_of(still.begin(), still.end(), [&](const cv::Rect& s) { return s == f.box; }))
      continue;
    std::vector<size_t> where;
    for (const Found& g : found) {
      if (same_place(f.box, g.box)) where.push_back(g.sample);
    }
    std::sort(where.begin(), where.end());
    where.erase(std::unique(where.begin(), where.end()), where.end());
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

// Groups the boxes into tracks of one line position each, leaving out still text (added to
// `still`).
std::vector<Track> tracks_of(const SampledBoxes& samples, const std::vector<double>& times,
                             cv::Size frame, std::vector<cv::Rect>& still) {
  const int max_height = static_cast<int>(frame.height * kMaxBoxHeightShare);
  std::vector<Found> found;
  for (size_t s = 0; s < samples.size(); ++s) {
    for (const cv::Rect& box : samples[s]) {
      const cv::Rect inside = box & cv::Rect(0, 0, frame.width, frame.height);
      if (inside.height < kMinBoxHeight || inside.height > max_height) continue;
      if (inside.width * 2 < inside.height) continue;  // a vertical sliver, not a line
      found.push_back({inside, s});
    }
  }
  found = without_still_boxes(found, samples.size(), times, still);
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

size_t shared_samples(const Track& t, const std::vector<size_t>& samples) {
  size_t shared = 0;
  for (size_t s : t.samples) shared += std::binary_search(samples.begin(), samples.end(), s);
  return shared;
}

// Whether `t` is another line of the band [top, bottom) whose main line is `main`: near it,
// of a like size (up to a box holding two lines), over the same columns, and either sharing
// its rows or shown with it at least three times in four and not more often (text in the
// picture next to the band comes and goes on its own).
bool joins_band(const Track& t, const Track& main, int top, int bottom, int left, int right,
                const std::vector<size_t>& band_samples) {
  if (t.samples.size() < 2 || t.drift > t.height / 2) return false;
  if (t.height * 2 < main.height || t.height * 10 > main.height * 26) return false;
  if (t.right <= left || t.left >= right) return false;
  const int gap = std::max(t.top - bottom, top - t.bottom);
  if (gap > main.height) return false;
  const int overlap = std::min(t.bottom, bottom) - std::max(t.top, top);
  if (overlap * 10 >= t.height * 4) return true;
  // Another line of the same subtitles shows only with them; text that shows more often than
  // the band is part of the picture.
  return t.samples.size() <= band_samples.size() &&
         shared_samples(t, band_samples) * 4 >= t.samples.size() * 3;
}

// A band being put together: its tracks, the main one first, and their bounds.
struct Grown {
  std::vector<const Track*> tracks;
  int top, bottom, left, right;
  std::vector<size_t> samples;  // sorted, without repeats
};

// The band of `main` grown by every track that joins it.
Grown grown_from(const Track& main, const std::vector<Track>& tracks) {
  Grown g{{&main}, main.top, main.bottom, main.left, main.right, main.samples};
  for (bool grown = true; grown;) {
    grown = false;
    for (const Track& t : tracks) {
      if (std::find(g.tracks.begin(), g.tracks.end(), &t) != g.tracks.end()) continue;
      if (!joins_band(t, main, g.top, g.bottom, g.left, g.right, g.samples)) continue;
      g.tracks.push_back(&t);
      g.top = std::min(g.top, t.top);
      g.bottom = std::max(g.bottom, t.bottom);
      g.left = std::min(g.left, t.left);
      g.right = std::max(g.right, t.right);
      std::vector<size_t> merged;
      std::set_union(g.samples.begin(), g.samples.end(), t.samples.begin(), t.samples.end(),
                     std::back_inserter(merged));
      g.samples = std::move(merged);
      grown = true;
    }
  }
  return g;
}

// Whether `main` is one of three or more lines of like height, stacked over the same columns,
// each shown at least three times in four that `main` is: a texture or a block of text in the
// picture. Subtitles have one or two lines, and a second line comes and goes.
bool in_block(const Track& main, const std::vector<Track>& tracks) {
  std::vector<const Track*> stack = {&main};
  int top = main.top, bottom = main.bottom;
  for (bool grown = true; grown;) {
    grown = false;
    for (const Track& t : tracks) {
      if (std::find(stack.begin(), stack.end(), &t) != stack.end()) continue;
      if (t.samples.size() * 4 < main.samples.size() * 3) continue;
      const int low = std::min(t.height, main.height), high = std::max(t.height, main.height);
      if (high * 10 > low * 14 || t.right <= main.left || t.left >= main.right) continue;
      if (std::max(t.top - bottom, top - t.bottom) > main.height) continue;
      stack.push_back(&t);
      top = std::min(top, t.top);
      bottom = std::max(bottom, t.bottom);
      grown = true;
    }
  }
  return stack.size() >= 3;
}

// Whether the line sits in the middle of the frame in most of its samples, as subtitles do;
// a clock or a counter in a corner changes as often but stays to one side.
bool centred(const Track& t, int frame_width) {
  size_t near = 0;
  for (const auto& [x1, x2] : t.extents) {
    if (std::abs(x1 + x2 - frame_width) * 10 <= frame_width * 2) ++near;
  }
  return near * 2 > t.extents.size();
}

// Whether the line's middle stays within a line height (or a twentieth of the frame) of the
// frame's middle in three samples of four: a second band must look like subtitles, while signs
// and scene text that crosses the picture lie anywhere.
bool held_centred(const Track& t, int frame_width) {
  const int tolerance = std::max(t.height, frame_width / 20);
  size_t near = 0;
  for (const auto& [x1, x2] : t.extents) near += std::abs(x1 + x2 - frame_width) <= 2 * tolerance;
  return near * 4 >= t.extents.size() * 3;
}

// The band of grown tracks, in the frame: the full width of the frame (up to still text beside
// the lines), so that a line longer than any sampled one still fits, and a third of a line above
// and below for outlines, shadows and descenders.
Band band_of(const Grown& grown, const SampledBoxes& samples, cv::Size frame,
             const std::vector<cv::Rect>& still) {
  // A sample's share of the band: its lines first, then how wide they are.
  std::vector<std::pair<int, int>> shown(samples.size());
  for (const Track* t : grown.tracks) {
    for (size_t k = 0; k < t->samples.size(); ++k) {
      auto& [lines, width] = shown[t->samples[k]];
      ++lines;
      width += t->extents[k].second - t->extents[k].first;
    }
  }
  Band result;
  result.typical_sample = std::max_element(shown.begin(), shown.end()) - shown.begin();
  result.samples_with_text = static_cast<int>(grown.samples.size());
  result.line_height = grown.tracks.front()->height;
  const int margin_y = std::max(3, result.line_height / 3);
  int left = 0, right = frame.width;
  // Still text beside the lines in the band's rows (a corner logo at the height of top
  // subtitles) is left outside it, or it would be read into every subtitle.
  for (const cv::Rect& s : still) {
    if (s.br().y <= grown.top - margin_y || s.y >= grown.bottom + margin_y) continue;
    if (s.x >= grown.right) right = std::min(right, s.x - margin_y);
    if (s.br().x <= grown.left) left = std::max(left, s.br().x + margin_y);
  }
  const cv::Rect rows(left, grown.top - margin_y, right - left,
                      grown.bottom - grown.top + 2 * margin_y);
  result.rect = rows & cv::Rect(0, 0, frame.width, frame.height);
  return result;
}

}  // namespace

std::vector<Band> bands_from_boxes(const SampledBoxes& samples, const std::vector<double>& times,
                                   cv::Size frame) {
  std::vector<double> seconds = times;
  for (size_t i = seconds.size(); i < samples.size(); ++i) seconds.push_back(60.0 * i);
  std::vector<cv::Rect> still;
  std::vector<Track> tracks = tracks_of(samples, seconds, frame, still);
  const size_t needed =
      std::max(kMinSamples, static_cast<size_t>(std::ceil(samples.size() * kMinSampleShare)));
  std::vector<const Track*> candidates;
  for (const Track& t : tracks) {
    if (t.samples.size() < needed || t.drift > t.height / 2) continue;
    if (t.distinct < 2 || t.still) continue;
    candidates.push_back(&t);
  }
  // Centred lines first; then the most often seen; among equals the one with more different
  // lines, then the lower one, as subtitles sit at the bottom unless they are at the top.
  const int width = frame.width;
  std::sort(candidates.begin(), candidates.end(), [width](const Track* a, const Track* b) {
    return std::make_tuple(centred(*a, width), a->samples.size(), a->distinct, a->bottom) >
           std::make_tuple(centred(*b, width), b->samples.size(), b->distinct, b->bottom);
  });
  // The strongest band first; then every other track of subtitles (a second layer, a second
  // language in its own place, a later shot's place) whose rows no band holds yet.
  std::vector<Grown> found;
  std::vector<const Track*> used;
  for (const Track* candidate : candidates) {
    if (std::find(used.begin(), used.end(), candidate) != used.end()) continue;
    if (!found.empty() && !held_centred(*candidate, width)) continue;
    const bool overlaps = std::any_of(found.begin(), found.end(), [&](const Grown& g) {
      return candidate->top < g.bottom && candidate->bottom > g.top;
    });
    if (overlaps || in_block(*candidate, tracks)) continue;
    found.push_back(grown_from(*candidate, tracks));
    used.insert(used.end(), found.back().tracks.begin(), found.back().tracks.end());
  }
  std::vector<Band> bands;
  for (const Grown& g : found) bands.push_back(band_of(g, samples, frame, still));
  // Bands that meet once grown by their margins (subtitles moved a little in a later shot)
  // are one band: the stronger one takes in the weaker.
  for (size_t i = 1; i < bands.size();) {
    const auto meets = std::find_if(bands.begin(), bands.begin() + i, [&](const Band& b) {
      return !(b.rect & bands[i].rect).empty();
    });
    if (meets == bands.begin() + i) {
      ++i;
      continue;
    }
    meets->rect |= bands[i].rect;
    meets->samples_with_text = std::max(meets->samples_with_text, bands[i].samples_with_text);
    bands.erase(bands.begin() + i);
    i = 1;
  }
  return bands;
}

std::optional<Band> strongest_band_from_boxes(const SampledBoxes& samples, cv::Size frame) {
  std::vector<Band> bands = bands_from_boxes(samples, {}, frame);
  if (bands.empty()) return std::nullopt;
  return bands.front();
}

std::string region_text(const cv::Rect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
         std::to_string(rect.x + rect.width) + "," + std::to_string(rect.y + rect.height);
}

}  // namespace subtext::batch
