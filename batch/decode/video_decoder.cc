#include "decode/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/error.h"

namespace subtext::batch {
namespace {

// swscale's name for a stream's colour matrix. Untagged video is read as BT.601, as swscale
// and players read standard-definition video.
int colour_matrix(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_ITU601;
  }
}

// Whether the frame's luma spans 0-255 rather than 16-235. The JPEG formats ("yuvj...") are
// full range whether or not the frame says so.
bool full_range(const AVFrame& f) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
  return f.color_range == AVCOL_RANGE_JPEG || (desc && std::strncmp(desc->name, "yuvj", 4) == 0);
}

}  // namespace

struct VideoDecoder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* part = nullptr;  // refers to the part of `frame` being converted
  SwsContext* scaler = nullptr;
  cv::Mat scaled;  // the scaler's output, reused
  AVStream* stream = nullptr;
  int rotation = 0;                    // degrees clockwise, as OpenCV applies it
  bool drained = false;                // the demuxer has no more packets
  cv::Size stored;                     // of the stream's frames as it states them, before rotation
  std::optional<cv::Size> other_size;  // as shown, of the first frame unlike `stored`
  size_t decoded = 0;
  std::optional<double> latest;

  ~Impl() {
    sws_freeContext(scaler);
    av_frame_free(&part);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }

  // Time counts from the start of the file, as players count it: in transport streams and
  // edited MP4s the video stream may begin after the file (or its audio) does.
  int64_t start() const {
    if (format->start_time != AV_NOPTS_VALUE) {
      return av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
    }
    return stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  }
  double seconds_of(int64_t ts) const { return (ts - start()) * av_q2d(stream->time_base); }
  int64_t timestamp_of(double seconds) const {
    return start() + static_cast<int64_t>(std::floor(seconds / av_q2d(stream->time_base)));
  }
  void saw(double seconds) { latest = latest ? std::max(*latest, seconds) : seconds; }

  // Converts the `source` rectangle (stored coordinates, aligned to the chroma grid unless it
  // is the whole frame) of the decoded frame into a new picture of `size` (empty: the
  // rectangle's own), reading the frame's colours by its own matrix and range.
  cv::Mat convert(const cv::Rect& source, cv::Size size = {}) {
    if (size.empty()) size = source.size();
    // A second reference to the frame's buffers, narrowed to the rectangle: FFmpeg finds each
    // plane's first pixel whatever the pixel format. The rectangle is aligned already.
    av_frame_unref(part);
    if (av_frame_ref(part, frame) < 0) return {};
    part->crop_left = source.x;
    part->crop_top = source.y;
    part->crop_right = frame->width - source.br().x;
    part->crop_bottom = frame->height - source.br().y;
    if (av_frame_apply_cropping(part, AV_FRAME_CROP_UNALIGNED) < 0 ||
        cv::Size(part->width, part->height) != source.size()) {
      return {};
    }
    const auto format = static_cast<AVPixelFormat>(part->format);
    scaler =
        sws_getCachedContext(scaler, source.width, source.height, format, size.width, size.height,
                             AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    // swscale takes every picture as BT.601 in limited range unless told; it ignores the
    // setting for RGB input and returns at once when nothing changed.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(colour_matrix(part->colorspace)),
                             full_range(*part), sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                             1 << 16);
    // The scaler writes whole blocks of pixels, past the end of a row whose width is not a
    // multiple of them: rows are padded and a spare row follows. The buffer is kept from frame
    // to frame; what comes back is always a view into it (the spare row sees to that), which
    // the caller copies before the next conversion.
    scaled.create(size.height + 1, (size.width + 31) / 32 * 32, CV_8UC3);
    uint8_t* out[4] = {scaled.data, nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(scaled.step[0]), 0, 0, 0};
    sws_scale(scaler, part->data, part->linesize, 0, source.height, out, strides);
    av_frame_unref(part);
    return scaled(cv::Rect(cv::Point(), size));
  }
};

VideoDecoder::VideoDecoder(const std::string& path, int threads) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  av_log_set_level(AV_LOG_FATAL);
  // Through the file protocol, so that a name with a colon ("10:30.mp4", "pipe:1.mp4") is
  // never taken for another protocol's address.
  const std::string url = "file:" + path;
  if (avformat_open_input(&d.format, url.c_str(), nullptr, nullptr) < 0 ||
      avformat_find_stream_info(d.format, nullptr) < 0) {
    throw Error("cannot be read as a video");
  }
  // A picture attached to audio (cover art) is a video stream of one frame, not a video.
  bool covers = false;
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    AVStream* s = d.format->streams[i];
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      s->discard = AVDISCARD_ALL;
      covers = true;
    }
  }
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(d.format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index >= 0 && (d.format->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    index = -1;
    for (unsigned i = 0; i < d.format->nb_streams && index < 0; ++i) {
      const AVStream* s = d.format->streams[i];
      if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || s->discard == AVDISCARD_ALL) continue;
      codec = avcodec_find_decoder(s->codecpar->codec_id);
      if (codec) index = static_cast<int>(i);
    }
  }
  if (index < 0 && covers)
    throw Error("has no video stream, only a still picture attached to its audio");
  if (index < 0 || !codec) throw Error("has no video stream that can be decoded");
  d.stream = d.format->streams[index];
  d.codec = avcodec_alloc_context3(codec);
  d.packet = av_packet_alloc();
  d.frame = av_frame_alloc();
  d.part = av_frame_alloc();
  if (!d.codec || !d.packet || !d.frame || !d.part ||
      avcodec_parameters_to_context(d.codec, d.stream->codecpar) < 0) {
    throw Error("cannot be opened: out of memory");
  }
  d.stored = cv::Size(d.stream->codecpar->width, d.stream->codecpar->height);
  d.codec->thread_count = threads;
  if (avcodec_open2(d.codec, codec, nullptr) < 0)
    throw Error("has a video stream that cannot be decoded");
  const uint8_t* matrix = av_stream_get_side_data(d.stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
  if (matrix) {
    const int angle = -static_cast<int>(
        std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix))));
    d.rotation = (angle % 360 + 360) % 360;
  }
}

VideoDecoder::~VideoDecoder() = default;

cv::Size VideoDecoder::shown_size() const {
  const AVCodecParameters* p = impl_->stream->codecpar;
  const int rotation = impl_->rotation;
  return rotation == 90 || rotation == 270 ? cv::Size(p->height, p->width)
                                           : cv::Size(p->width, p->height);
}

double VideoDecoder::duration() const {
  const Impl& d = *impl_;
  if (d.stream->duration != AV_NOPTS_VALUE && d.stream->duration > 0) {
    const int64_t first = d.stream->start_time == AV_NOPTS_VALUE ? d.start() : d.stream->start_time;
    return d.seconds_of(first + d.stream->duration);
  }
  if (d.format->duration != AV_NOPTS_VALUE && d.format->duration > 0) {
    return d.format->duration / static_cast<double>(AV_TIME_BASE);
  }
  return 0;
}

double VideoDecoder::frame_rate() const {
  const AVStream* s = impl_->stream;
  for (const AVRational rate : {s->avg_frame_rate, s->r_frame_rate}) {
    if (rate.num > 0 && rate.den > 0) return av_q2d(rate);
  }
  return 0;
}

bool VideoDecoder::next(double skip_before) {
  Impl& d = *impl_;
  for (;;) {
    const int received = avcodec_receive_frame(d.codec, d.frame);
    if (received == 0) {
      ++d.decoded;
      if (const auto t = frame_time()) d.saw(*t);
      return true;
    }
    if (received != AVERROR(EAGAIN) || d.drained) return false;
    if (av_read_frame(d.format, d.packet) < 0) {
      d.drained = true;
      avcodec_send_packet(d.codec, nullptr);
      continue;
    }
    if (d.packet->stream_index == d.stream->index) {
      // Frame threads copy this setting with each packet they are given, so it applies per
      // packet. A frame nothing refers to and that is not wanted is never decoded.
      const bool has_time = d.packet->pts != AV_NOPTS_VALUE;
      if (has_time) d.saw(d.seconds_of(d.packet->pts));
      const bool early = has_time && d.seconds_of(d.packet->pts) < skip_before;
      d.codec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      // A packet the decoder refuses is damage in the file; the next key frame recovers.
      avcodec_send_packet(d.codec, d.packet);
    }
    av_packet_unref(d.packet);
  }
}

std::optional<double> VideoDecoder::frame_time() const {
  const int64_t ts = impl_->frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) return std::nullopt;
  return impl_->seconds_of(ts);
}

std::optional<double> VideoDecoder::latest_time() const { return impl_->latest; }

std::optional<cv::Size> VideoDecoder::scaled_from() const { return impl_->other_size; }

size_t VideoDecoder::decoded() const { return impl_->decoded; }

cv::Mat VideoDecoder::bgr(const cv::Rect& crop) {
  Impl& d = *impl_;
  const AVFrame* f = d.frame;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  if (!desc || f->width <= 0 || f->height <= 0) return {};
  // A stream joined from recordings of different sizes changes size midway; its later frames
  // are scaled to the size it started with, where the caller's crop was measured.
  const cv::Size size(f->width, f->height);
  const bool resized = !d.stored.empty() && size != d.stored;
  const cv::Size frame_size = resized ? d.stored : size;
  const bool turned = d.rotation == 90 || d.rotation == 270;
  if (resized && !d.other_size) d.other_size = turned ? cv::Size(size.height, size.width) : size;
  const cv::Rect shown(0, 0, turned ? frame_size.height : frame_size.width,
                       turned ? frame_size.width : frame_size.height);
  const cv::Rect want = crop.empty() ? shown : crop;
  if ((want & shown) != want) return {};

  // Only a part of an upright frame in a format of whole bytes can be converted alone. The
  // part is aligned to the chroma grid (and to 16 pixels across, which the scaler's vector
  // code likes) and widened by a margin, so that the scaler's chroma filter sees the same
  // neighbours as in the whole frame; the exact crop is taken after.
  const bool alone = d.rotation == 0 && want != shown && !resized &&
                     !(desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL));
  cv::Rect source = shown;
  if (alone) {
    constexpr int kMargin = 8;
    const int ax = std::max(16, 1 << desc->log2_chroma_w), ay = 1 << desc->log2_chroma_h;
    const int x0 = std::max(0, want.x - kMargin) / ax * ax;
    const int y0 = std::max(0, want.y - kMargin) / ay * ay;
    const int x1 = std::min(f->width, (want.br().x + kMargin + ax - 1) / ax * ax);
    const int y1 = std::min(f->height, (want.br().y + kMargin + ay - 1) / ay * ay);
    source = cv::Rect(x0, y0, x1 - x0, y1 - y0);
  }
  cv::Mat image = alone ? d.convert(source) : d.convert(cv::Rect(cv::Point(), size), frame_size);
  if (image.empty()) return {};
  switch (d.rotation) {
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
  // A picture of its own, not a view into a larger one: OpenCV functions that pad a view take
  // the pixels around it, which here are the margin or the scaler's spare memory, and the
  // scaler's buffer is overwritten by the next conversion.
  const cv::Mat part = want == source ? image : image(want - source.tl());
  return part.isSubmatrix() ? part.clone() : part;
}

void VideoDecoder::seek(double seconds) {
  Impl& d = *impl_;
  av_seek_frame(d.format, d.stream->index, d.timestamp_of(seconds), AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(d.codec);
  d.drained = false;
}

void VideoDecoder::rewind() {
  Impl& d = *impl_;
  const bool by_bytes = d.format->iformat->flags & AVFMT_TS_DISCONT;
  if (!by_bytes || av_seek_frame(d.format, -1, 0, AVSEEK_FLAG_BYTE) < 0) {
    av_seek_frame(d.format, d.stream->index, d.timestamp_of(0), AVSEEK_FLAG_BACKWARD);
  }
  avcodec_flush_buffers(d.codec);
  d.drained = false;
}

bool VideoDecoder::key_frame_behind(double target, double position) const {
  const Impl& d = *impl_;
  const int i = av_index_search_timestamp(d.stream, d.timestamp_of(target), AVSEEK_FLAG_BACKWARD);
  if (i < 0) return false;
  const AVIndexEntry* entry = avformat_index_get_entry(d.stream, i);
  return entry && position >= 0 && d.seconds_of(entry->timestamp) <= position;
}

}  // namespace subtext::batch
