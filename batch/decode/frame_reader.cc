#include "decode/frame_reader.h"

#include <algorithm>
#include <cmath>

#include "decode/video_decoder.h"

namespace subtext::batch {

FrameReader::FrameReader(const std::string& path)
    // Frame threads, as many as the machine suits, as ffmpeg itself decodes.
    : video_(std::make_unique<VideoDecoder>(path, 0)) {
  const double fps = video_->frame_rate();
  if (fps > 0 && std::isfinite(fps)) frame_ms_ = 1000.0 / fps;
}

FrameReader::~FrameReader() = default;

cv::Size FrameReader::size() const { return video_->shown_size(); }
double FrameReader::duration_ms() const { return video_->duration() * 1000; }
double FrameReader::frame_ms() const { return frame_ms_; }
size_t FrameReader::decoded() const { return video_->decoded(); }

bool FrameReader::next(double from_ms, Frame& out) {
  // Frames are skipped a little short of from_ms, so rounding in the time base never drops
  // the frame shown at from_ms itself.
  while (video_->next((from_ms - 1e-3) / 1000)) {
    const std::optional<double> seconds = video_->frame_time();
    double ms = seconds ? *seconds * 1000 : NAN;
    // A stream without timestamps still advances, one frame duration at a time.
    if (!std::isfinite(ms) || ms <= decoded_ms_) ms = decoded_ms_ < 0 ? 0 : decoded_ms_ + frame_ms_;
    decoded_ms_ = ms;
    if (ms + 1e-6 < from_ms) continue;
    std::vector<cv::Mat> parts;
    for (const cv::Rect& crop : crops_) {
      parts.push_back(video_->bgr(crop));
      if (parts.back().empty()) break;
    }
    note_scaling();
    if (parts.back().empty()) continue;
    out.image = parts.front();
    if (parts.size() == 1) parts.clear();
    out.parts = std::move(parts);
    out.ms = ms;
    return true;
  }
  return false;
}

void FrameReader::note_scaling() {
  const std::optional<cv::Size> stored = video_->scaled_from();
  if (!stored) return;
  std::lock_guard<std::mutex> lock(scaled_mutex_);
  if (scaled_from_) return;
  scaled_from_ = *stored;
}

std::optional<cv::Size> FrameReader::scaled_from() const {
  std::lock_guard<std::mutex> lock(scaled_mutex_);
  return scaled_from_;
}

double FrameReader::last_ms() const {
  const std::optional<double> seen = video_->latest_time();
  return seen ? std::max(decoded_ms_, *seen * 1000) : decoded_ms_;
}

namespace {

// Frames decoded and waiting for the caller: at least kFewest. The engine reads a band in tens
// of milliseconds, during which a queue of two frames filled at once and left the decoder idle.
constexpr size_t kFewest = 2;

size_t bytes_of(const Frame& frame) {
  size_t bytes = frame.image.total() * frame.image.elemSize();
  for (size_t i = 1; i < frame.parts.size(); ++i) {
    bytes += frame.parts[i].total() * frame.parts[i].elemSize();
  }
  return bytes;
}

}  // namespace

FrameReadAhead::FrameReadAhead(FrameReader& reader, std::function<double(double)> next_from,
                               double first_from_ms, size_t ahead_bytes)
    : reader_(reader),
      next_from_(std::move(next_from)),
      ahead_bytes_(ahead_bytes),
      thread_([this, first_from_ms] { run(first_from_ms); }) {}

FrameReadAhead::~FrameReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void FrameReadAhead::run(double from_ms) {
  try {
    Frame frame;
    while (reader_.next(from_ms, frame)) {
      const double ms = frame.ms;
      const size_t bytes = bytes_of(frame);
      bool was_empty = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto room = [&] {
          return stop_ || ready_.size() < kFewest ||
                 (ready_.size() < kAheadFrames && ready_bytes_ + bytes <= ahead_bytes_);
        };
        if (!room()) {
          reader_waits_ = true;
          changed_.wait(lock, room);
          reader_waits_ = false;
        }
        if (stop_) return;
        was_empty = ready_.empty();
        ready_.push_back(std::move(frame));
        ready_bytes_ += bytes;
      }
      // Only a caller that found the queue empty waits; waking it for every frame cost a
      // system call a frame on each side.
      if (was_empty) changed_.notify_all();
      from_ms = next_from_(ms);
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  end_ms_ = reader_.last_ms();
  changed_.notify_all();
}

bool FrameReadAhead::next(Frame& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !ready_.empty() || done_; });
  if (!ready_.empty()) {
    out = std::move(ready_.front());
    ready_.pop_front();
    ready_bytes_ -= bytes_of(out);
    if (reader_waits_) changed_.notify_all();
    return true;
  }
  if (error_) std::rethrow_exception(error_);
  return false;
}

double FrameReadAhead::end_ms() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_ms_;
}

}  // namespace subtext::batch
