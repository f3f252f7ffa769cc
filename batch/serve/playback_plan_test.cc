/*
 * Runs one table of extensions and codec pairs through the planner and compares the way of
 * playing, the container and the media type. No media file is needed, because the planner works on
 * names alone.
 */
#include "serve/playback_plan.h"

#include <gtest/gtest.h>

namespace subtext::batch::serve {
namespace {

TEST(PlanPlayback, PlaysWhatBrowsersPlayAndCopiesOrEncodesTheRest) {
  // Rows give only the two codecs, so the length stays 0; the plan does not depend on it.
  struct Case {
    const char* extension;
    MediaStreams streams;
    Playback how;
    const char* container;
    bool copy_audio;
  };
  // Some rows differ from a neighbour in one respect: .MOV needs the extension lowered first, and
  // in .mp4 VP9 is remuxed while AV1 is transcoded.
  const Case cases[] = {
      {".mp4", {"h264", "aac"}, Playback::kDirect, "mp4", true},
      {".MOV", {"h264", ""}, Playback::kDirect, "mp4", true},
      {".m4v", {"h264", "mp3"}, Playback::kDirect, "mp4", true},
      {".webm", {"vp9", "opus"}, Playback::kDirect, "webm", true},
      {".mkv", {"vp8", "vorbis"}, Playback::kDirect, "webm", true},
      {".mkv", {"av1", "opus"}, Playback::kDirect, "webm", true},
      // H.264 elsewhere: copied into MP4, its audio too when MP4 takes it.
      {".ts", {"h264", "aac"}, Playback::kRemux, "mp4", true},
      {".m2ts", {"h264", "ac3"}, Playback::kRemux, "mp4", false},
      {".mkv", {"h264", "aac"}, Playback::kRemux, "mp4", true},
      {".avi", {"h264", "mp3"}, Playback::kRemux, "mp4", true},
      {".flv", {"h264", "aac"}, Playback::kRemux, "mp4", true},
      {".mp4", {"h264", "ac3"}, Playback::kRemux, "mp4", false},
      {".mov", {"h264", "pcm_s16le"}, Playback::kRemux, "mp4", false},
      // VP8/VP9 elsewhere: copied into WebM.
      {".mkv", {"vp9", "aac"}, Playback::kRemux, "webm", false},
      {".mp4", {"vp9", "opus"}, Playback::kRemux, "webm", true},
      // Codecs browsers lack: encoded again.
      {".ts", {"mpeg2video", "mp2"}, Playback::kTranscode, "mp4", false},
      {".avi", {"mpeg4", "mp3"}, Playback::kTranscode, "mp4", false},
      {".wmv", {"wmv2", "wmav2"}, Playback::kTranscode, "mp4", false},
      {".flv", {"flv1", "mp3"}, Playback::kTranscode, "mp4", false},
      {".mkv", {"hevc", "aac"}, Playback::kTranscode, "mp4", false},
      {".mp4", {"av1", "aac"}, Playback::kTranscode, "mp4", false},
      {".mpg", {"mpeg1video", ""}, Playback::kTranscode, "mp4", false},
  };
  for (const Case& c : cases) {
    const PlaybackPlan plan = plan_playback(c.extension, c.streams);
    // Names the row in a failure, since all rows share these expectations: the second one prints
    // ".MOV h264/".
    const std::string what =
        std::string(c.extension) + " " + c.streams.video + "/" + c.streams.audio;
    EXPECT_EQ(plan.how, c.how) << what;
    EXPECT_EQ(plan.container, c.container) << what;
    EXPECT_EQ(plan.media_type, "video/" + plan.container) << what;
    // The flag has a meaning only for a remux, so the values in the direct and transcode rows are
    // not compared.
    if (plan.how == Playback::kRemux) {
      EXPECT_EQ(plan.copy_audio, c.copy_audio) << what;
    }
  }
}

}  // namespace
}  // namespace subtext::batch::serve
