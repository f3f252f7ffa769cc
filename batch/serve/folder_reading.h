#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/run_job.h"

namespace subtext::batch::serve {

// One video's state in the folder: "" (not read), "waiting", "reading", "read" (its SRT
// written beside it by this reading), "failed", "saved" (from the page).
struct VideoState {
  std::string state;
  double fraction = 0;    // while reading
  std::string error;      // when failed, one line
  std::string languages;  // of its reading, as parse_languages takes them; "" when not read
};

// Reads videos of the served folder one after another in the background, each in the bands
// subtext-batch finds (or the bottom fifth), and writes each one's subtitles beside it as SRT,
// as the page's Save does. The states are kept in `.subtext-serve.json` in the folder (written
// whole, by a rename), so that they survive a restart of the server, which goes on with the
// videos still waiting (one being read goes back to waiting), each in the languages it was
// queued in (a state written before there was a choice: the job's default). Languages read
// from the file are checked as the page's are (chosen_languages); a video whose languages do
// not pass fails with the reason. Shares `job` with the page's own runs: a video waits while
// one of those goes. Safe to call from several threads.
class FolderReading {
 public:
  FolderReading(std::filesystem::path root, RunJob& job, std::string models_dir);
  ~FolderReading();  // stops the reading under way (its video goes back to waiting)
  FolderReading(const FolderReading&) = delete;
  FolderReading& operator=(const FolderReading&) = delete;

  // Puts `names` (confined to the folder by the caller) in the queue, to be read in
  // `languages`: those not read, or that failed.
  void start(const std::vector<std::string>& names, const Languages& languages);
  // Empties the queue and stops the video being read; they go back to not read.
  void stop();
  // The state of each video named in `names`.
  std::map<std::string, VideoState> states(const std::vector<std::string>& names) const;
  // Video `name` was saved from the page.
  void mark_saved(const std::string& name);

 private:
  void work();
  void read_one(const std::string& name);
  void persist();  // with mutex_ held

  std::filesystem::path root_;
  RunJob& job_;
  std::string models_dir_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, VideoState> states_;
  std::vector<std::string> queue_;
  std::atomic<bool> stopping_{false};  // the video being read is to be given up
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace subtext::batch::serve
