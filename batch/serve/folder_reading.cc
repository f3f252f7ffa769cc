/*
 * Reads queued videos one at a time on a worker thread, with the map of states and the queue
 * guarded by one mutex. The constructor fills both from the state file before it starts the
 * thread; after that start(), stop() and mark_saved() edit them from outside. work() takes the
 * front name, marks it reading and calls read_one(), which runs the shared job, saves the cues and
 * records the outcome. The lock is not held while a video is read, so the atomic stopping_ carries
 * the request to give it up.
 */
#include "serve/folder_reading.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "change/band_print.h"
#include "common/error.h"
#include "decode/frame_reader.h"
#include "engines/tesseract_reader.h"
#include "locate/find_region.h"
#include "options/options.h"
#include "serve/api.h"
#include "serve/api_json.h"
#include "serve/language_choice.h"
#include "serve/request_checks.h"
#include "serve/save.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kStateFile[] = ".subtext-serve.json";

}  // namespace

FolderReading::FolderReading(fs::path root, RunJob& job, std::string models_dir)
    : root_(std::move(root)), job_(job), models_dir_(std::move(models_dir)) {
  std::ifstream in(root_ / kStateFile);
  // With exceptions off, a missing or damaged file parses to a discarded value, which is no
  // object, so the folder starts with no states.
  const json saved = json::parse(in, nullptr, false);
  if (saved.is_object() && saved.value("videos", json()).is_object()) {
    for (const auto& [name, value] : saved["videos"].items()) {
      if (!value.is_object()) continue;
      // An absent key gives the fallback, but a value that is not a string gives "". So "lang": 7
      // does not turn into the default languages; it stays empty and is judged by
      // chosen_languages().
      const auto text = [&value](const char* key, const std::string& otherwise) {
        const auto it = value.find(key);
        if (it == value.end()) return otherwise;
        return it->is_string() ? it->get<std::string>() : std::string();
      };
      VideoState state{text("state", ""), 0, text("error", ""),
                       text("lang", languages_text(job_.default_languages()))};
      // A reading cut short starts over from the beginning. Videos are queued here in the order of
      // their names, since the JSON object is sorted by key.
      if (state.state == "reading") state.state = "waiting";
      if (state.state == "waiting") queue_.push_back(name);
      states_[name] = state;
    }
  }
  thread_ = std::thread(&FolderReading::work, this);
}

FolderReading::~FolderReading() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  // Set after ending_, because work() clears stopping_ when it takes a video, but only if ending_
  // is not yet set. The other way round, the request could be wiped and join() would wait for a
  // whole reading.
  stopping_ = true;
  wake_.notify_all();
  thread_.join();
}

void FolderReading::start(const std::vector<std::string>& names, const Languages& languages) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& name : names) {
    VideoState& state = states_[name];
    // A name given twice is queued once: the second time its state is already "waiting".
    if (state.state != "" && state.state != "failed") continue;  // queued, or has subtitles
    state = {"waiting", 0, "", languages_text(languages)};
    queue_.push_back(name);
  }
  persist();
  wake_.notify_all();
}

void FolderReading::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& name : queue_) states_.erase(name);
  queue_.clear();
  for (auto& [name, state] : states_) {
    // This only asks; the entry stays "reading" until read_one() sees the flag at its next poll
    // and erases it.
    if (state.state == "reading") stopping_ = true;
  }
  persist();
}

std::map<std::string, VideoState> FolderReading::states(
    const std::vector<std::string>& names) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, VideoState> out;
  for (const std::string& name : names) {
    auto it = states_.find(name);
    out[name] = it == states_.end() ? VideoState{} : it->second;
  }
  return out;
}

void FolderReading::mark_saved(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoState& state = states_[name];
  if (state.state == "reading" || state.state == "waiting") return;  // its reading goes on
  state = {"saved", 0, "", state.languages};
  persist();
}

void FolderReading::persist() {
  json videos = json::object();
  for (const auto& [name, state] : states_) {
    if (state.state.empty()) continue;
    videos[name] = {{"state", state.state}, {"error", state.error}};
    if (!state.languages.empty()) videos[name]["lang"] = state.languages;
  }
  // Written whole or not at all; a folder that cannot be written keeps the states in memory.
  const fs::path file = root_ / kStateFile;
  const fs::path part = root_ / (std::string(kStateFile) + ".part");
  {
    std::ofstream out(part, std::ios::trunc);
    out << json{{"videos", videos}}.dump(1) << "\n";
    if (!out) return;
  }
  // The overload with an error code does not throw, which matters on the worker thread, where
  // read_one() calls this outside its try block.
  std::error_code error;
  fs::rename(part, file, error);
}

void FolderReading::work() {
  for (;;) {
    std::string name;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The condition is tested before sleeping, so videos queued by the constructor are taken
      // without a notification.
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      name = queue_.front();
      queue_.erase(queue_.begin());
      VideoState& state = states_[name];
      state = {"reading", 0, "", state.languages};
      // Cleared under the lock that marks the video as reading: a stop meant for the last video
      // cannot hit this one, and a later stop() finds "reading" and sets the flag again.
      stopping_ = false;
      persist();
    }
    read_one(name);
  }
}

void FolderReading::read_one(const std::string& name) {
  std::string languages_named;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    languages_named = states_[name].languages;
  }
  VideoState result{"failed", 0, "", languages_named};
  // An exception that left this function would end the whole process, as it runs on its own
  // thread. Each one becomes the error of a result that is "failed" from the outset.
  try {
    // Names from the state file have not passed the check that start() leaves to its caller, so
    // each is confined here.
    const std::optional<fs::path> path = confined_path(root_, name);
    if (!path) throw Error("it lies outside the served folder");
    std::string why;
    const std::optional<Languages> languages =
        chosen_languages(languages_named, installed_tesseract_packs(), &why);
    if (!languages) throw Error(why);
    const std::string video = path->string();
    std::vector<cv::Rect> bands;
    for (const Band& band : choose_bands(video, models_dir_).bands) bands.push_back(band.rect);
    const cv::Size size = FrameReader(video).size();
    if (bands.empty()) bands.push_back(*band_rect(BottomFifth{}, size));
    int64_t run = 0;
    // A 0 means the job did not take the video, so it is offered again every half second until it
    // is taken or given up.
    while (!stopping_ && (run = job_.start(video, name, bands, *languages)) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a run of the page's
    }
    RunProgress progress;
    for (;;) {
      progress = job_.progress();
      if (progress.run != run || !progress.running) break;
      if (stopping_) job_.stop();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        states_[name].fraction = progress.fraction;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // A run stopped by someone else counts as given up too, not as failed; the empty state makes
    // the code below erase the entry.
    if (stopping_ || progress.stopped) {
      result = {"", 0, "", ""};
    } else if (!progress.error.empty()) {
      result.error = progress.error;
    } else {
      json cues = json::array();
      for (const ServedCue& c : progress.cues) {
        cues.push_back(
            {{"start_ms", c.cue.start_ms}, {"end_ms", c.cue.end_ms}, {"text", c.cue.text}});
      }
      const ApiReply saved = save_cues(root_, json{{"name", name},
                                                   {"format", "srt"},
                                                   {"cues", cues},
                                                   {"size", {size.width, size.height}}}
                                                  .dump());
      if (saved.status != 200)
        throw Error(json::parse(saved.body, nullptr, false).value("error", "cannot save"));
      result = {"read", 1, "", languages_named};
    }
  } catch (const Error& e) {
    result.error = e.what();
  } catch (const BadRequest& bad) {
    result.error = bad.message;
  } catch (const std::exception& e) {
    result.error = std::string("unexpected failure: ") + e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (result.state.empty()) {
    states_.erase(name);
  } else {
    states_[name] = result;
  }
  persist();
}

}  // namespace subtext::batch::serve
