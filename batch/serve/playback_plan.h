#pragma once

#include <filesystem>
#include <string>

namespace subtext::batch::serve {

// How the page's player gets a video: the file as it is, its streams copied into a container
// browsers play (remux), or encoded again (transcode) when browsers play none of its codecs.
enum class Playback { kDirect, kRemux, kTranscode };

struct PlaybackPlan {
  Playback how = Playback::kTranscode;
  std::string container;   // of what the player gets: "mp4" or "webm"
  std::string media_type;  // "video/mp4" or "video/webm"
  bool copy_audio = true;  // with kRemux: false when only the audio is encoded again
};

// A file's best video and audio streams: their codecs by FFmpeg's short names ("h264", "vp9",
// "aac", "mpeg2video", ...; empty for a stream the file does not have), and its length.
struct MediaStreams {
  std::string video;
  std::string audio;
  double seconds = 0;  // 0 when the file does not tell
};

// The plan for a file of `extension` (".mkv", any case) holding `streams`, for a Chromium-like
// browser: H.264 with AAC or MP3 plays from MP4 and MOV, VP8, VP9 or AV1 with Opus or Vorbis
// from WebM and Matroska; H.264 elsewhere is remuxed into MP4 and VP8/VP9 into WebM (an audio
// codec neither takes is encoded again alone); anything else is transcoded to H.264 and AAC.
PlaybackPlan plan_playback(const std::string& extension, const MediaStreams& streams);

// The streams of the local file at `path`, read with FFmpeg's libraries. Throws Error naming
// the file when it cannot be read as a video.
MediaStreams probe_streams(const std::filesystem::path& path);

const char* playback_name(Playback how);  // "direct", "remux", "transcode"

}  // namespace subtext::batch::serve
