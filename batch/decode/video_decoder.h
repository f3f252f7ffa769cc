#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace subtext::batch {

// A video stream decoded through FFmpeg's libraries, one frame at a time in presentation
// order, with frames converted to 8-bit BGR turned upright by the stream's rotation as
// OpenCV's capture shows them. The readers of this directory share it: FrameSampler seeks to
// single frames, FrameReader walks the whole video.
class VideoDecoder {
 public:
  // Opens the best video stream (not a picture attached as cover art) of the local file at
  // `path`, whatever its name holds (a colon is no protocol), decoding with `threads` frame threads
  // (0: as many as suit the machine). Throws subtext::Error when the file cannot be read as a video
  // or has no video stream that can be decoded; the message is about the video, without its name
  // (callers put it first).
  VideoDecoder(const std::string& path, int threads);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // Size of the frames as shown (rotation applied), as the stream states it at its start.
  cv::Size shown_size() const;
  // Seconds from the file's start to the end of the video stream; 0 when the file does not tell.
  double duration() const;
  // Frames a second as the container or codec states it; 0 when unknown.
  double frame_rate() const;

  // Decodes the next frame; false at the end of the video. Frames whose packets carry a
  // timestamp before `skip_before` seconds are decoded only when later frames refer to them,
  // so they may never come out; frames that fail to decode are skipped.
  bool next(double skip_before = -std::numeric_limits<double>::infinity());
  // Seconds of the frame last decoded from the start of the file (where players count from);
  // nothing when it has no timestamp.
  std::optional<double> frame_time() const;
  // Seconds from the file's start of the latest frame seen, whether decoded or skipped;
  // nothing before any frame with a timestamp.
  std::optional<double> latest_time() const;
  // The size (as shown) of the first frame bgr() converted whose size differed from the
  // stream's first; bgr() scales such frames to shown_size(). Nothing while every frame had
  // the first size.
  std::optional<cv::Size> scaled_from() const;
  // Frames decoded since opening.
  size_t decoded() const;

  // The part `crop` (in shown coordinates; empty: the whole frame) of the frame last decoded.
  // Only that part is converted when the frame is not rotated. A frame whose size differs
  // from the stream's first (recordings joined) is scaled to that size. The picture owns its pixels
  // and is not a view into a larger one. Empty when the crop does not lie within the frame or
  // the frame cannot be converted.
  cv::Mat bgr(const cv::Rect& crop = {});

  // Moves to the key frame at or before `seconds`; the next frame decoded is that key frame.
  void seek(double seconds);
  // Moves to the start of the file: the next frame decoded is the first. In a transport or
  // program stream, whose timestamps may jump, a time seek to 0 may land past the first key
  // frame (packets with B-frames start before it); this goes back by bytes instead.
  void rewind();
  // Whether the key frame at or before `target` lies at or before `position` seconds, so that
  // decoding on from there reaches the same frames a seek would. False without an index.
  bool key_frame_behind(double target, double position) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace subtext::batch
