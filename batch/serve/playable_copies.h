#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "serve/fragments.h"
#include "serve/playback_plan.h"

namespace subtext::batch::serve {

// What the page's player can have of a video now.
struct Playable {
  PlaybackPlan plan;
  bool ready = false;          // `file` plays
  double fraction = 0;         // of the copy made so far, while not ready
  std::filesystem::path file;  // the video itself (direct) or its copy, once ready
  std::string error;           // why no copy could be made; one line naming the video
  // An MP4 copy is written in fragments, each playable once written: `growing` is the copy as
  // far as it is made (and stays there once whole), `fragments` where its fragments start.
  // Empty for a video played directly and for a WebM copy, which plays only when whole.
  std::filesystem::path growing;
  FragmentIndex fragments;
  double seconds = 0;  // the video's length, 0 when it does not tell
};

// Copies of the videos browsers cannot play as they are (plan_playback), made by the `ffmpeg`
// program, one at a time a video and once while the server runs (again when the video
// changes), into a private folder (mode 0700, under $TMPDIR or /tmp) made at the first copy;
// never beside the video. An MP4 copy is fragmented MP4, playable from its first fragments on
// while ffmpeg writes the rest; once whole it is given its own name (a second link). close() (or
// the destructor) ends the copies under way and removes the folder. Safe to call from several
// threads.
class PlayableCopies {
 public:
  // Removes the copies' folders a server killed outright left under $TMPDIR (or /tmp): those of
  // this user whose `owner` file names a process that is gone.
  PlayableCopies();
  ~PlayableCopies();
  PlayableCopies(const PlayableCopies&) = delete;
  PlayableCopies& operator=(const PlayableCopies&) = delete;

  // The state of `video` (canonical) for the player, starting its copy when it needs one and
  // none is made or under way. Throws Error when the video cannot be read or the folder cannot
  // be made.
  Playable playable(const std::filesystem::path& video);

  // Ends the copies under way and removes the folder; later calls make a new one.
  void close();

 private:
  struct Copy;
  std::shared_ptr<Copy> start_copy(const std::filesystem::path& video, const MediaStreams& streams,
                                   const PlaybackPlan& plan);

  // Shared with the threads that wait for the copies, which may outlive this object.
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::filesystem::path folder_;
  int made_ = 0;  // copies started, which name their files
  std::map<std::filesystem::path, std::shared_ptr<Copy>> copies_;
};

}  // namespace subtext::batch::serve
