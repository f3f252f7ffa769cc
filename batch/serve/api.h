#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "decode/frame_sampler.h"
#include "serve/folder_reading.h"
#include "serve/media.h"
#include "serve/playable_copies.h"
#include "serve/run_job.h"

namespace subtext::batch::serve {

// A request that passed the checks of request_checks.h.
struct ApiRequest {
  std::string method;
  std::string target;  // path and query
  std::string body;
  std::string range;  // the Range header, for /media/
};

struct ApiReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // more than the type
};

// The page's files and its JSON API over the videos of one directory. Every name the page
// sends is confined to that directory (confined_path); a bad request gets a 4xx reply whose
// body is {"error": "one line"}. Safe to call from several threads.
//   GET  /api/videos                     the videos in the directory
//   GET  /api/video?name=V               size, length, frame duration, default band, saved cues
//   GET  /api/bands?name=V               the bands subtext-batch would read (choose_bands)
//   GET  /api/frame?name=V&ms=T[&crop=x1,y1,x2,y2]   the frame shown at T as JPEG
//   GET  /api/languages                  {"choices": ["chi", "eng", ...], "default": "eng+chi"}:
//        chi and each Tesseract pack installed (offered_languages), and the server's --lang
//   POST /api/run   {"name", "bands": [[x1,y1,x2,y2], ...], "lang"}   starts reading V in
//        "lang" (chosen_languages; the default without it): {"run", "video", "lang"}
//   GET  /api/run                        the last run's number, video, languages, progress and
//        cues so far
//   POST /api/stop                       ends the run, keeping what was read
//   POST /api/save  {"name", "format", "cues", "size"}   writes <video name>.<format> beside V
//        (save_cues)
//   POST /api/media {"name"}             how V plays in the page: {"how", "type", "ready",
//        "fraction", "url": "/media/<ticket>" once ready} (PlayableCopies: the file itself, or
//        a copy being made; asked again until ready); an MP4 copy also "growing": {"url",
//        "codecs", "seconds", "init", "end", "fragments": [[seconds, byte], ...]}, what of it
//        plays already (bytes [0, init) its headers, [init, end) whole fragments)
//   GET  /media/<ticket>                 the video's or copy's bytes, by ranges (media_bytes)
//   GET  /api/folder                     {"videos": [{"name", "state", "fraction", "error",
//        "lang"}]} (FolderReading; a video it has no state for but whose SRT lies beside it is
//        "read")
//   POST /api/folder {"names", "lang"}   reads those videos (all without names) in the
//        background, one after another, in "lang" as for /api/run
//   POST /api/folder/stop                empties that queue and stops its reading
class Api {
 public:
  // `root` is made canonical here; throws Error when it is not a directory. `models_dir` holds
  // the detection model that finds the bands.
  Api(const std::filesystem::path& root, std::unique_ptr<RunJob> job, std::string models_dir);

  ApiReply handle(const ApiRequest& request);
  const std::filesystem::path& root() const { return root_; }
  // Ends the copies for playing under way and removes them (at exit).
  void close_copies() { copies_.close(); }

 private:
  ApiReply videos();
  ApiReply video(const std::string& target);
  ApiReply frame(const std::string& target);
  ApiReply found_bands(const std::string& target);
  ApiReply languages();
  ApiReply start_run(const std::string& body);
  ApiReply run_progress();
  ApiReply media_address(const std::string& body);
  ApiReply folder_states();
  ApiReply read_folder(const std::string& body);
  std::vector<std::string> video_names() const;

  std::filesystem::path root_;
  std::unique_ptr<RunJob> job_;
  std::string models_dir_;
  std::mutex frames_mutex_;  // one sampler, for the video looked at last
  std::string sampler_video_;
  std::unique_ptr<FrameSampler> sampler_;
  MediaTickets media_;
  PlayableCopies copies_;
  std::unique_ptr<FolderReading> folder_;  // last: its reading ends before the job goes
};

}  // namespace subtext::batch::serve
