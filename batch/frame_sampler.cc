#include "frame_sampler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <opencv2/core.hpp>

#include "common/error.h"

namespace subtext::batch {

// OpenCV's capture seeks by decoding every frame from the key frame up to the one asked
// for, which on a film with key frames ten seconds apart costs half a second a sample; this
// reader stops at the first frame it may take.
struct FrameSampler::Decoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  AVStream* stream = nullptr;
  int rotation = 0;      // degrees clockwise, as OpenCV applies it
  bool drained = false;  // the demuxer has no more packets
  double position = -1;  // time of the last decoded frame; -1 before any

  ~Decoder() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  int64_t start() const { return stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time; }
  double seconds_of(int64_t ts) const { return (ts - start()) * av_q2d(stream->time_base); }
  int64_t timestamp_of(double seconds) const {
    return start() + static_cast<int64_t>(std::floor(seconds / av_q2d(stream->time_base)));
  }

  // Decodes the next frame into `frame`; false at the end of the video.
  bool next() {
    for (;;) {
      const int received = avcodec_receive_frame(codec, frame);
      if (received == 0) {
        const int64_t ts = frame->best_effort_timestamp;
        position = ts == AV_NOPTS_VALUE ? position + 1e-3 : seconds_of(ts);
        return true;
      }
      if (received != AVERROR(EAGAIN) || drained) return false;
      if (av_read_frame(format, packet) < 0) {
        drained = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      // A packet the decoder refuses is damage in the file; the next key frame recovers.
      if (packet->stream_index == stream->index) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }

  void seek(double target) {
    av_seek_frame(format, stream->index, timestamp_of(target), AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codec);
    drained = false;
    position = -1;
  }

  // Whether the key frame at or before `target` lies at or before the decoder's position, so
  // that decoding on reaches the same frames a seek would. Unknown without an index.
  bool key_frame_behind(double target) {
    const int i = av_index_search_timestamp(stream, timestamp_of(target), AVSEEK_FLAG_BACKWARD);
    if (i < 0) return false;
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    return entry && position >= 0 && seconds_of(entry->timestamp) <= position;
  }

  cv::Mat bgr() {
    const int w = frame->width, h = frame->height;
    scaler = sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                  AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    cv::Mat image(h, w, CV_8UC3);
    uint8_t* planes[4] = {image.data, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.step[0]), 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, h, planes, strides);
    switch (rotation) {
      case 90:
        cv::rotate(image, image, cv::ROTATE_90_CLOCKWISE);
        break;
      case 180:
        cv::rotate(image, image, cv::ROTATE_180);
        break;
      case 270:
        cv::rotate(image, image, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    }
    return image;
  }
};

FrameSampler::FrameSampler(const std::string& path) : decoder_(std::make_unique<Decoder>()) {
  Decoder& d = *decoder_;
  av_log_set_level(AV_LOG_FATAL);
  if (avformat_open_input(&d.format, path.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(d.format, nullptr) < 0) {
    throw Error("cannot be read as a video");
  }
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || !codec) throw Error("has no video stream that can be decoded");
  d.stream = d.format->streams[index];
  d.codec = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.codec || !d.packet || !d.frame ||
      avcodec_parameters_to_context(d.codec, d.stream->codecpar) < 0) {
    throw Error("cannot be opened: out of memory");
  }
  // One thread: frame threads would decode frames ahead that are never used.
  d.codec->thread_count = 1;
  if (avcodec_open2(d.codec, codec, nullptr) < 0)
    throw Error("has a video stream that cannot be decoded");
  const uint8_t* matrix = av_stream_get_side_data(d.stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix) {
    const int angle = -static_cast<int>(
        std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix))));
    d.rotation = (angle % 360 + 360) % 360;
  }
}

FrameSampler::~FrameSampler() = default;

double FrameSampler::duration() const {
  const Decoder& d = *decoder_;
  if (d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0) {
    return d.stream->duration * av_q2d(d.stream->time_base);
  }
  if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0) {
    return d.format->duration / static_cast<double>(AV_TIME_BASE);
  }
  return 0;
}

SampledFrame FrameSampler::frame_at(double target, double earliest) {
  Decoder& d = *decoder_;
  if (!(d.position >= 0 && d.position < earliest && d.key_frame_behind(target))) d.seek(target);
  while (d.next()) {
    if (d.position < earliest) continue;
    cv::Mat image = d.bgr();
    if (!image.empty()) return {image, d.position};
  }
  return {};
}

}  // namespace subtext::batch
