#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace subtext::batch {

class VideoDecoder;

// A frame a FrameReader gave: the part of it within the reader's crop, and when it is shown.
struct Frame {
  cv::Mat image;  // 8-bit BGR, the (first) crop's size
  // With several crops (FrameReader::set_crops), the part within each, in their order; the
  // first is `image`. Empty with one crop.
  std::vector<cv::Mat> parts;
  double ms = 0;  // from the file's start, from the stream's own timestamps
};

// Walks a video's frames in presentation order, decoding only the frames asked for and those
// they depend on, and converting only the part of each frame that is looked at. Times are the
// stream's own timestamps counted from the start of the file, as players count; a stream without
// them advances one frame duration a frame.
class FrameReader {
 public:
  // Opens the video at `path`, decoding with as many frame threads as suit the machine. Throws
  // subtext::Error when it cannot be read as a video or has no video stream that can be
  // decoded; the message is about the video, without its name.
  explicit FrameReader(const std::string& path);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  cv::Size size() const;       // of the frames as shown (rotation applied)
  double duration_ms() const;  // 0 when the file does not tell
  double frame_ms() const;     // one frame's duration; 40 when the file does not tell

  // The part of each frame that next() converts (shown coordinates); the whole frame until
  // set. Set it before the first next().
  void set_crop(const cv::Rect& crop) { crops_ = {crop}; }
  // Several parts of each frame, each converted alone (bands far apart are not converted with
  // the rows between them). A frame is skipped when any of them does not fit.
  void set_crops(std::vector<cv::Rect> crops) { crops_ = std::move(crops); }

  // Puts into `out` the first frame shown at `from_ms` or later, and returns true; false at
  // the end of the video. Frames before `from_ms` that no later frame depends on are not
  // decoded; frames that fail to decode, or whose crop does not fit, are skipped.
  bool next(double from_ms, Frame& out);

  // The time of the latest frame seen, decoded or skipped; -1 before any. After next() gave
  // false it is the video's last frame.
  double last_ms() const;
  // Frames decoded so far.
  size_t decoded() const;
  // The size (as shown) of the first frame that differed from size() and was scaled to it
  // (see VideoDecoder::bgr); nothing while every frame had that size. Safe to call while a
  // FrameReadAhead runs the reader.
  std::optional<cv::Size> scaled_from() const;

 private:
  void note_scaling();  // keeps the decoder's scaled_from() where other threads may read it

  std::unique_ptr<VideoDecoder> video_;
  std::vector<cv::Rect> crops_ = {cv::Rect()};
  double frame_ms_ = 40;
  double decoded_ms_ = -1;  // time of the frame decoded last
  mutable std::mutex scaled_mutex_;
  std::optional<cv::Size> scaled_from_;
};

// Runs a FrameReader on a thread of its own, ahead of the caller by at least two frames and
// by as many more (at most kAheadFrames) as hold `ahead_bytes` of pixels, so that what the
// caller does with one frame, even a reading that takes as long as decoding dozens, overlaps
// the decoding of the next. `next_from` gives, from the time of a frame taken, the from_ms of
// the one after (called on the reading thread); the first is taken from `first_from_ms`. The
// reader must outlive this object and must not be used while it runs. Destroying it stops the
// thread, waiting at most for the frame being decoded.
class FrameReadAhead {
 public:
  // A second of 1080p bands; two whole 1080p frames (the preview).
  static constexpr size_t kAheadBytes = size_t{16} << 20;
  static constexpr size_t kAheadFrames = 128;
  FrameReadAhead(FrameReader& reader, std::function<double(double)> next_from, double first_from_ms,
                 size_t ahead_bytes = kAheadBytes);
  ~FrameReadAhead();
  FrameReadAhead(const FrameReadAhead&) = delete;
  FrameReadAhead& operator=(const FrameReadAhead&) = delete;

  // The next frame, as FrameReader::next would give it; false at the end of the video.
  // Rethrows what the reader threw.
  bool next(Frame& out);
  // After next() gave false: the reader's last_ms() at the end.
  double end_ms() const;

 private:
  void run(double from_ms);

  FrameReader& reader_;
  std::function<double(double)> next_from_;
  size_t ahead_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Frame> ready_;    // bounded by frame count and bytes (frame_reader.cc)
  size_t ready_bytes_ = 0;     // pixels held in ready_
  bool reader_waits_ = false;  // the reading thread waits for room in ready_
  bool done_ = false;          // the reader gave its last frame or threw
  bool stop_ = false;          // the caller wants no more
  double end_ms_ = -1;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once everything above is ready
};

}  // namespace subtext::batch
