#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "change/band_print.h"
#include "change/text_print.h"
#include "subtitles/subtitles.h"

namespace subtext::batch {

// Reads the lines of a band: an empty list when it holds no text, nothing when it could not be
// read this time (OcrEngine::read).
using BandReader = std::function<std::optional<std::vector<std::string>>(const cv::Mat& band)>;

// Follows one band through every decoded frame of a video and reads it only when a new, stable
// picture of its text appears, so that each subtitle of a few frames is found and each one
// starts and ends on its frame while reading costs about two pictures a subtitle.
//
// Each frame's text print (text_print) is compared with the first frame of the current run of
// equal prints. A run of kStableFrames frames is a stable picture; if its text differs from the
// picture read last it is read (or takes the reading of a recent picture with the same text)
// and becomes a Sample. The frames between the two stable pictures (a fade, a one-frame
// glitch) are kept, at most kMaxTransition of them: the sample's boundary is the first of them
// whose reading looks like the new picture's (for a picture without text, the first that no
// longer reads as the old text), found by bisection. So a fade starts where its text becomes
// readable, a glitch between two equal pictures splits nothing, and a blank of two frames
// between two equal lines is a picture of its own. A transition longer than kMaxTransition
// frames (a background busy with light edges) has its latest frame read anyway. When a
// transition of kProbeEvery frames or more begins with no text shown, every kProbeEvery-th frame
// of it is read as well, and a line read there that is not the one it ends on becomes a sample
// of its own with its boundaries bisected, so that a short line over a moving photograph, whose
// print never holds still, is not lost.
//
// A picture read differently from the one before while the earlier text's pixels all stay (a
// held subtitle that something crosses, whose background moves, or that goes on fading in) is
// a Sample whose picture did not change, so that build_cues keeps one subtitle and its reading
// that stood longest.
//
// The print is blind to text that shows no light strokes, and to the last steps of a fade-out
// that a reader still reads: while the picture in force reads as text but its print holds
// hardly any (kBlindPixels), the band is read again every kBlindEvery frames, and the frames
// between are bisected as a transition.
//
// A background busy with light edges (a moving pattern, a crowd) changes some cells of the print
// on nearly every frame. A cell that changed in kBusyChanges of the last 8 comparisons is busy, and
// while the picture holds text in cells that are not busy, busy cells are left out of every
// comparison: the text's own cells decide whether the picture is stable and whether it changed.
// A picture whose text lies only in busy cells is compared whole, as before.
//
// Given steady > 1 (for readers that would take a moving scene's light parts for text), a
// stable picture is read only once `steady` frames of it have been seen (its second frame, then
// frames kSteadyGapMs apart or more from its first), or when its run ends sooner, and what is
// read is steady_picture of them. The run's first frame is left out: it can still hold the
// last faint step of a fade. The sample's times are those it would have without.
//
// With Follow::samples (--every), the frames given are samples far apart: each becomes a
// Sample, read unless its band looks the same as the one read last (same_band), and marked
// with whether its text changed since the sample before.
//
// Memory stays flat: at most kMaxTransition + 1 bands and kRecent prints are held. `read` is
// called on the caller's thread, from add() and finish().
enum class Follow { every_frame, samples };

class BandChanges {
 public:
  static constexpr size_t kStableFrames = 2;
  static constexpr size_t kMaxTransition = 16;
  static constexpr size_t kProbeEvery = 4;
  static constexpr size_t kRecent = 4;
  static constexpr size_t kBlindEvery = 4;
  static constexpr int kBlindPixels = 20;
  static constexpr int kBusyChanges = 3;
  static constexpr double kSteadyGapMs = 120;

  // Each Sample made carries `track`.
  explicit BandChanges(BandReader read, Follow follow = Follow::every_frame, int track = 0,
                       size_t steady = 1);

  // The band (BGR; copied when kept) of the next frame, shown at `ms` (increasing).
  void add(double ms, const cv::Mat& band);
  // After the last frame: a picture still settling is read as it is.
  void finish();

  // The samples so far, one per new stable picture, in time order.
  const std::vector<Sample>& samples() const { return samples_; }
  size_t frames() const { return frames_; }
  size_t reads() const { return reads_; }    // calls of `read`
  size_t reused() const { return reused_; }  // pictures that took a recent reading

 private:
  struct Seen {
    double ms = 0;
    cv::Mat band;
    TextPrint print;
  };
  struct Reading {
    TextPrint print;
    std::optional<std::vector<std::string>> lines;
  };

  void add_sample(double ms, const cv::Mat& band, TextPrint print);
  void settle();
  // Reads every kProbeEvery-th frame of a transition that began with no text shown and ends on
  // a picture reading `last`, and adds a sample for each other line read among them, up to the
  // first that reads as `last`. Returns the first transition frame after the last probe read
  // (0 when no line was found); shown_ then holds the last line found.
  size_t read_inside_transition(const std::string& last);
  std::optional<std::vector<std::string>> reading_of(const Seen& frame);
  // The reading of run_: of `steady`, the frames of it kept (keep_steady), together; of its
  // first frame when none were kept.
  std::optional<std::vector<std::string>> reading_of_run(const std::vector<cv::Mat>& steady);
  // Keeps `band`, shown at `ms` in the current run, when more steady frames are wanted and it
  // is the run's second frame or comes kSteadyGapMs or more after the one kept last.
  void keep_steady(double ms, const cv::Mat& band);
  // Whether the current run has all the frames it is read from (none are kept for steady 1).
  bool steady_frames_kept() const { return steady_ == 1 || steady_frames_.size() >= steady_; }
  // The boundary of run_'s picture, reading `after`, among transition_[from] onwards and run_.
  double boundary(const std::optional<std::vector<std::string>>& after, size_t from = 0);
  // The first of transition_[from] up to transition_[to] (to == transition_.size(): run_) that
  // reads as `now` rather than `before`, bisected; transition_[to] reads as `now`.
  double boundary_within(const std::string& before, const std::string& now, size_t from, size_t to);
  // The busy cells to leave out when comparing with `print`: none unless `print` holds text
  // (kBlindPixels) in cells that are not busy.
  const CellMask* ignored(const TextPrint& print) const;
  void note_changes(const CellMask& changed);

  BandReader read_;
  Follow follow_;
  int track_;
  size_t steady_;
  std::vector<cv::Mat> steady_frames_;  // frames of the current run read as one (keep_steady),
                                        // before it settles
  double steady_ms_ = 0;                // the next of them comes kSteadyGapMs after this
  std::optional<BandPrint> read_band_;  // Follow::samples: the band read last, and its reading
  std::optional<std::vector<std::string>> read_lines_;
  std::optional<TextPrint> sample_print_;  // Follow::samples: the sample before
  std::optional<Seen> run_;                // the first frame of the current run of equal prints
  size_t run_length_ = 0;
  bool run_settled_ = false;
  std::deque<Seen> transition_;     // frames since the last stable picture, before run_
  std::optional<Reading> shown_;    // the stable picture in force
  std::optional<TextPrint> began_;  // the picture of the latest sample whose picture changed,
                                    // when it read as text
  bool blind_ = false;              // it reads as text its print does not show
  std::deque<Reading> recent_;      // the pictures read last, newest first
  std::vector<uint8_t> changes_;    // per cell, whether it changed in each of the last 8
                                    // comparisons (a bit each, the latest lowest)
  CellMask busy_;                   // per cell, whether it changed in kBusyChanges of them
  std::vector<Sample> samples_;
  size_t frames_ = 0, reads_ = 0, reused_ = 0;
};

}  // namespace subtext::batch
