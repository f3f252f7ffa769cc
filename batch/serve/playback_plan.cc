/*
 * Settles whether a browser can be given a video as it stands, with its streams copied into
 * another container, or only encoded again. The decision rests on codec names and the extension
 * alone and opens nothing. The codec names come from a separate probe, which opens the file with
 * FFmpeg, takes its best video and audio streams and throws when there is no video.
 */
#include "serve/playback_plan.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <set>

#include "common/error.h"

namespace subtext::batch::serve {
namespace {

bool one_of(const std::string& value, const std::set<std::string>& values) {
  return values.count(value) > 0;
}

// The empty name is a file without audio, which must count as playable: a silent H.264 .mov goes
// out directly.
const std::set<std::string> kMp4Audio = {"", "aac", "mp3"};
const std::set<std::string> kWebmVideo = {"vp8", "vp9", "av1"};
const std::set<std::string> kWebmAudio = {"", "opus", "vorbis"};

}  // namespace

PlaybackPlan plan_playback(const std::string& extension, const MediaStreams& streams) {
  std::string ext = extension;
  // The cast to unsigned char matters, since std::tolower is undefined for negative values, which
  // bytes of a non-ASCII name can be.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const PlaybackPlan mp4{Playback::kDirect, "mp4", "video/mp4", true};
  const PlaybackPlan webm{Playback::kDirect, "webm", "video/webm", true};
  if (streams.video == "h264") {
    const bool audio_plays = one_of(streams.audio, kMp4Audio);
    if (audio_plays && one_of(ext, {".mp4", ".m4v", ".mov"})) return mp4;
    return {Playback::kRemux, "mp4", "video/mp4", audio_plays};
  }
  if (one_of(streams.video, kWebmVideo)) {
    const bool audio_plays = one_of(streams.audio, kWebmAudio);
    if (audio_plays && one_of(ext, {".webm", ".mkv"})) return webm;
    // Matroska's subset WebM takes AV1 too, but not every muxer writes it: AV1 elsewhere is
    // encoded again rather than risked.
    if (streams.video != "av1") return {Playback::kRemux, "webm", "video/webm", audio_plays};
  }
  return {Playback::kTranscode, "mp4", "video/mp4", false};
}

MediaStreams probe_streams(const std::filesystem::path& path) {
  av_log_set_level(AV_LOG_FATAL);  // a file that is no video is told once, by the error
  AVFormatContext* format = nullptr;
  // Through the file protocol, so that a colon in a name is never taken for a protocol.
  const std::string url = "file:" + path.string();
  // On failure FFmpeg frees the context itself, so the throw leaves nothing to close.
  if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) {
    throw Error(path.filename().string() + " cannot be read as a video");
  }
  MediaStreams streams;
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const int index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
      if (index < 0) continue;
      const AVStream* stream = format->streams[index];
      // Cover art is stored as a video stream; skipping it lets a song with a cover end as "no
      // video".
      if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
      (type == AVMEDIA_TYPE_VIDEO ? streams.video : streams.audio) =
          avcodec_get_name(stream->codecpar->codec_id);
    }
  }
  if (format->duration > 0) streams.seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
  // Closed before the check below, whose throw would otherwise leak the context.
  avformat_close_input(&format);
  if (streams.video.empty()) throw Error(path.filename().string() + " has no video to play");
  return streams;
}

const char* playback_name(Playback how) {
  switch (how) {
    case Playback::kDirect:
      return "direct";
    case Playback::kRemux:
      return "remux";
    case Playback::kTranscode:
      break;
  }
  return "transcode";
}

}  // namespace subtext::batch::serve
