#include "locate/band_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "locate/line_tracks.h"

namespace subtext::batch {
namespace {

// A track is recurring when this many samples, and this share of all samples, show it.
constexpr size_t kMinSamples = 3;
constexpr double kMinSampleShare = 0.1;
// A caption line's box is at least this share of the frame's height high (11 pixels in 480 rows,
// 24 in 1080): thin lines of a picture's texture, found now and then, are smaller than any
// caption a viewer reads.
constexpr int kMinCaptionShare = 45;

size_t shared_samples(const Track& t, const std::vector<size_t>& samples) {
  size_t shared = 0;
  for (size_t s : t.samples) shared += std::binary_search(samples.begin(), samples.end(), s);
  return shared;
}

// Whether `a` and `b` show one text twice, one above the other (two layers of the same line with
// their own timing): on most samples that show both, their ends lie within a quarter line of
// each other. The two lines of one subtitle hold different texts, so their ends differ.
bool same_text_twice(const Track& a, const Track& b) {
  const int tolerance = std::max(3, std::min(a.height, b.height) / 4);
  size_t shared = 0, same = 0;
  for (size_t i = 0, j = 0; i < a.samples.size() && j < b.samples.size();) {
    if (a.samples[i] < b.samples[j]) {
      ++i;
    } else if (b.samples[j] < a.samples[i]) {
      ++j;
    } else {
      ++shared;
      same += std::abs(a.extents[i].first - b.extents[j].first) <= tolerance &&
              std::abs(a.extents[i].second - b.extents[j].second) <= tolerance;
      ++i, ++j;
    }
  }
  return shared >= 2 && same * 2 > shared;
}

// Whether `t` is another line of the band [top, bottom) whose main line is `main`: near it,
// of a like size (up to a box holding two lines), over the same columns, and either sharing
// its rows or shown with it at least three times in four and not more often (text in the
// picture next to the band comes and goes on its own). Its middle holds within a quarter of
// its height, as a line's does: a sign moving across the picture is seen as short tracks that
// each drift a third of their height, and those that reached the band drew it up after them.
bool joins_band(const Track& t, const Track& main, int top, int bottom, int left, int right,
                const std::vector<size_t>& band_samples) {
  if (t.samples.size() < 2 || t.drift * 4 > t.height || same_text_twice(t, main)) return false;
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

// Whether two bands show text at the same time on at least half of the samples of the one shown
// less: two layers, where a band that moved in a later shot shows before or after the other.
bool shown_together(const Grown& a, const Grown& b) {
  std::vector<size_t> both;
  std::set_intersection(a.samples.begin(), a.samples.end(), b.samples.begin(), b.samples.end(),
                        std::back_inserter(both));
  return both.size() * 2 >= std::min(a.samples.size(), b.samples.size());
}

// A second layer's or a later shot's lines are drawn at about the size of the first band's
// (a second language a little smaller, a speaker's caption as large): a box over twice as high,
// or under half, is a picture's shape or a title, not another track of the same subtitles.
constexpr int kLayerHeightRatio = 2;

bool like_height(const Track& t, const Track& first) {
  return t.height <= first.height * kLayerHeightRatio &&
         t.height * kLayerHeightRatio >= first.height;
}

// Two layers whose margins overlap share the rows between their lines at the middle, so that
// neither band reads a slice of the other's text.
void split_layers(std::vector<Band>& bands, const std::vector<Grown>& found) {
  for (size_t i = 0; i < bands.size(); ++i) {
    for (size_t j = 0; j < bands.size(); ++j) {
      if (i == j || found[i].top >= found[j].top) continue;  // i above j
      cv::Rect& upper = bands[i].rect;
      cv::Rect& lower = bands[j].rect;
      if (upper.br().y <= lower.y || upper.x >= lower.br().x || lower.x >= upper.br().x) continue;
      const int middle = (found[i].bottom + found[j].top) / 2;
      if (middle <= upper.y || middle >= lower.br().y) continue;
      upper.height = middle - upper.y;
      lower.height = lower.br().y - middle;
      lower.y = middle;
    }
  }
}

// Whether a track appears and leaves: its text is missing from at least a fifth of the samples
// between its first and its last, as subtitles come and go with the dialogue. A clock, a counter
// or a sign stays as long as its shot does.
bool comes_and_goes(const Track& t) {
  const size_t span = t.samples.back() - t.samples.front() + 1;
  return (span - t.samples.size()) * 5 >= span;
}

// Whether a track that is not held centred shows captions: lines that keep their height (within
// a quarter line; boxes of a picture's shapes wander more) and come and go, and show different
// lines held a while each sharing one end (aligned left or right), or seen on two samples each
// anywhere along the row (captions placed beside the speaker; single boxes found once each at
// random places are a picture's texture).
bool shows_captions(const Track& t) {
  if (t.drift * 4 > t.height || !comes_and_goes(t)) return false;
  return t.aligned >= 2 || t.held >= 2;
}

// Whether a track shows different lines: about one centre, or as shows_captions has it, or, held
// in the middle of the frame, sharing one end, held a while each: a centred line whose other end
// the detector loses where the picture behind it is as light as the text (white on the yellow of
// a test pattern, on a sky) or busy, so that its box ends there on every line.
bool shows_lines(const Track& t, int frame_width) {
  return t.distinct >= 2 || shows_captions(t) || (t.aligned >= 2 && held_centred(t, frame_width));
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
                                   cv::Size frame, const SampledLooks& looks) {
  std::vector<double> seconds = times;
  for (size_t i = seconds.size(); i < samples.size(); ++i) seconds.push_back(60.0 * i);
  std::vector<cv::Rect> still;
  std::vector<Track> tracks = tracks_of(samples, looks, seconds, frame, still);
  const size_t needed =
      std::max(kMinSamples, static_cast<size_t>(std::ceil(samples.size() * kMinSampleShare)));
  std::vector<const Track*> candidates;
  for (const Track& t : tracks) {
    if (t.samples.size() < needed || t.drift > t.height / 2) continue;
    if (t.still || t.height * kMinCaptionShare < frame.height) continue;
    if (!shows_lines(t, frame.width)) continue;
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
    if (!found.empty() && !held_centred(*candidate, width) && !shows_captions(*candidate)) continue;
    if (!found.empty() && !like_height(*candidate, *found.front().tracks.front())) continue;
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
  // are one band: the stronger one takes in the weaker. Bands shown together are two layers,
  // and keep apart.
  for (size_t i = 1; i < bands.size();) {
    size_t meets = 0;
    while (meets < i && ((bands[meets].rect & bands[i].rect).empty() ||
                         shown_together(found[meets], found[i]))) {
      ++meets;
    }
    if (meets == i) {
      ++i;
      continue;
    }
    bands[meets].rect |= bands[i].rect;
    bands[meets].samples_with_text =
        std::max(bands[meets].samples_with_text, bands[i].samples_with_text);
    bands.erase(bands.begin() + i);
    found.erase(found.begin() + i);
    i = 1;
  }
  split_layers(bands, found);
  return bands;
}

Band band_of_track(const Track& track, const SampledBoxes& samples, cv::Size frame,
                   const std::vector<cv::Rect>& still) {
  const Grown alone{{&track}, track.top, track.bottom, track.left, track.right, track.samples};
  return band_of(alone, samples, frame, still);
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
