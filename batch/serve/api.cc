/*
 * Answers the page's HTTP requests. Api::handle picks a handler by method and exact path; the
 * handler checks its input, asks the run job, the folder queue, the frame sampler or the playable
 * copies, and returns an ApiReply. Failures travel as exceptions that handle turns into statuses,
 * so helpers such as video_path and requested_languages can throw from any depth. A video the page
 * names is resolved by video_path before it is opened. The sampler is the one member locked here,
 * by frames_mutex_.
 */
#include "serve/api.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "change/band_print.h"
#include "common/error.h"
#include "common/file_bytes.h"
#include "decode/frame_reader.h"
#include "engines/tesseract_reader.h"
#include "locate/find_region.h"
#include "pipeline/inputs.h"
#include "serve/api_json.h"
#include "serve/language_choice.h"
#include "serve/page_files.h"
#include "serve/request_checks.h"
#include "serve/save.h"
#include "serve/saved_cues.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 16 << 20 is 16,777,216 bytes, the limit video() passes when it reads a saved SRT; if that read
// yields nothing, the reply's "saved" stays null.
constexpr size_t kMaxSavedFile = 16 << 20;

// Each length test must come before its compare: on a shorter path the unsigned subtraction would
// wrap and compare would throw std::out_of_range. For "/app.js", 7 characters long, the last three
// are compared from index 4. The match is case-sensitive.
const char* content_type_of(const std::string& path) {
  if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".html") == 0) {
    return "text/html; charset=utf-8";
  }
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
    return "text/javascript; charset=utf-8";
  }
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".css") == 0) {
    return "text/css; charset=utf-8";
  }
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0) return "image/svg+xml";
  return "application/octet-stream";
}

// The file a video's name leads to inside `root`; throws BadRequest when there is none.
fs::path video_path(const fs::path& root, const std::string& name) {
  std::optional<fs::path> path = confined_path(root, name);
  if (!path) throw BadRequest{403, "that name lies outside the served directory"};
  std::error_code error;
  // With an error_code, a failing file check returns false instead of throwing, so it ends as this
  // 404 and not as handle's 500.
  if (!fs::is_regular_file(*path, error)) throw BadRequest{404, "no such video"};
  return *path;
}

// The SRT file save_cues writes for video `name`, when it is there inside `root`.
std::optional<fs::path> saved_srt(const fs::path& root, const std::string& name) {
  const fs::path beside = (root / name).lexically_normal();
  // Built with output_path_for from the video's full path and its own directory. The result is a
  // full path, so it is made relative to the root again before confined_path checks it.
  const fs::path srt = output_path_for(beside.string(), beside.parent_path().string(), "srt");
  std::optional<fs::path> file = confined_path(root, srt.lexically_relative(root).string());
  std::error_code error;
  if (!file || !fs::is_regular_file(*file, error)) return std::nullopt;
  return file;
}

// The languages `request` names in "lang", checked; the job's default when it names none.
// Throws BadRequest when they are not offered.
Languages requested_languages(const json& request, const RunJob& job) {
  const auto lang = request.find("lang");
  // A null "lang" counts as absent, so the page may send the field unset.
  if (lang == request.end() || lang->is_null()) return job.default_languages();
  if (!lang->is_string()) throw BadRequest{400, "lang is a string such as \"eng\" or \"eng+chi\""};
  std::string why;
  const std::optional<Languages> chosen =
      chosen_languages(lang->get<std::string>(), installed_tesseract_packs(), &why);
  if (!chosen) throw BadRequest{400, why};
  return *chosen;
}

}  // namespace

Api::Api(const fs::path& root, std::unique_ptr<RunJob> job, std::string models_dir)
    : job_(std::move(job)), models_dir_(std::move(models_dir)) {
  std::error_code error;
  // On failure canonical leaves an empty path and sets the error, which is tested first below.
  root_ = fs::canonical(root, error);
  if (error || !fs::is_directory(root_)) throw Error(root.string() + " is not a directory");
  // Built in the body and not in the initializer list because it needs the canonical root_. It is
  // handed the job that job_ owns, so it must be destroyed before job_, which its place as the
  // last member ensures.
  folder_ = std::make_unique<FolderReading>(root_, *job_, models_dir_);
}

// Page files are tried first, then the API paths, then media tickets. HEAD takes the same branch
// as GET and gets the same reply, body included.
ApiReply Api::handle(const ApiRequest& request) {
  const std::string path = target_path(request.target);
  const bool get = request.method == "GET" || request.method == "HEAD";
  try {
    if (get) {
      const std::string file = path == "/" ? "/index.html" : path;
      for (const PageFile& page : page_files()) {
        if (file == page.path) return {200, content_type_of(file), {page.bytes, page.size}};
      }
      if (path == "/api/videos") return videos();
      if (path == "/api/video") return video(request.target);
      if (path == "/api/frame") return frame(request.target);
      if (path == "/api/bands") return found_bands(request.target);
      if (path == "/api/run") return run_progress();
      if (path == "/api/languages") return languages();
      if (path == "/api/folder") return folder_states();
      // An unknown ticket gives no file and falls through to the 404 below.
      if (std::optional<fs::path> file = media_.file_of(path))
        return media_bytes(*file, request.range);
    } else if (request.method == "POST") {
      if (path == "/api/run") return start_run(request.body);
      if (path == "/api/stop") {
        job_->stop();
        return json_reply(json::object());
      }
      if (path == "/api/save") {
        ApiReply saved = save_cues(root_, request.body);
        // The folder queue learns of a save only once it has succeeded; a refused save leaves that
        // video's state as it was.
        if (saved.status == 200)
          folder_->mark_saved(string_field(parse_json(request.body), "name"));
        return saved;
      }
      if (path == "/api/folder") return read_folder(request.body);
      if (path == "/api/folder/stop") {
        folder_->stop();
        return json_reply(json::object());
      }
      if (path == "/api/media") return media_address(request.body);
    }
    // Reached by unknown paths and also by other methods, such as PUT on a known path.
    return error_reply(404, "no such page");
  } catch (const BadRequest& bad) {
    // BadRequest is a plain struct outside the std::exception hierarchy, so it needs this handler
    // of its own.
    return error_reply(bad.status, bad.message);
  } catch (const Error& e) {
    return error_reply(422, e.what());
  } catch (const std::exception& e) {
    return error_reply(500, std::string("unexpected failure: ") + e.what());
  }
}

ApiReply Api::videos() {
  return json_reply({{"dir", root_.filename().string()}, {"videos", video_names()}});
}

std::vector<std::string> Api::video_names() const {
  std::vector<std::string> names;
  std::error_code error;
  // If the directory can't be opened, this constructor sets the error and yields the end iterator,
  // so the list is empty and nothing is thrown.
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    std::optional<fs::path> inside = confined_path(root_, name);
    // The same two file tests as in video_path, so that a name listed here is one the other
    // requests accept.
    if (inside && fs::is_regular_file(*inside, error) && is_video_name(name)) {
      names.push_back(name);
    }
  }
  // Directory order is unspecified. Sorting is by bytes, so "B.mp4" comes before "a.mp4".
  std::sort(names.begin(), names.end());
  return names;
}

ApiReply Api::folder_states() {
  const std::vector<std::string> names = video_names();
  json videos = json::array();
  for (const auto& [name, state] : folder_->states(names)) {
    std::string shown = state.state;
    // A state from the queue wins; the disk is consulted only for a video the queue has no state
    // for.
    if (shown.empty() && saved_srt(root_, name)) shown = "read";
    videos.push_back({{"name", name},
                      {"state", shown},
                      {"fraction", state.fraction},
                      {"error", state.error},
                      {"lang", state.languages}});
  }
  return json_reply({{"videos", videos}});
}

ApiReply Api::read_folder(const std::string& body) {
  const json request = parse_json(body);
  const Languages languages = requested_languages(request, *job_);
  std::vector<std::string> names;
  // A missing "names", or one that isn't an array, means every video in the directory, while an
  // empty array means none.
  if (auto given = request.find("names"); given != request.end() && given->is_array()) {
    for (const json& name : *given) {
      if (!name.is_string()) throw BadRequest{400, "names are strings"};
      // Called for its checks alone. One bad name throws before start is reached, so nothing of
      // the request is queued.
      video_path(root_, name.get<std::string>());
      names.push_back(name.get<std::string>());
    }
  } else {
    names = video_names();
  }
  // Subtitles beside a video (read before, or proofread) are never read over.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [this](const std::string& name) { return saved_srt(root_, name); }),
              names.end());
  folder_->start(names, languages);
  return folder_states();
}

ApiReply Api::video(const std::string& target) {
  const std::string name = required(target, "name");
  const fs::path path = video_path(root_, name);
  FrameReader reader(path.string());
  const cv::Size size = reader.size();
  // The subtitles saved beside the name, as save_cues writes them.
  json saved = nullptr;
  if (std::optional<fs::path> file = saved_srt(root_, name)) {
    if (std::optional<std::string> text = read_file_bytes(file->string(), nullptr, kMaxSavedFile)) {
      json cues = json::array();
      for (const Cue& cue : parse_srt(*text)) cues.push_back(cue_json(cue));
      saved = {{"file", file->filename().string()}, {"cues", cues}};
    }
  }
  return json_reply({{"name", name},
                     {"width", size.width},
                     {"height", size.height},
                     {"duration_ms", reader.duration_ms()},
                     {"frame_ms", reader.frame_ms()},
                     {"bands", json::array({band_json(*band_rect(BottomFifth{}, size))})},
                     {"saved", saved}});
}

ApiReply Api::frame(const std::string& target) {
  const fs::path path = video_path(root_, required(target, "name"));
  const double ms = number_in(required(target, "ms"), "ms");
  // Held until the JPEG is encoded, since requests on several threads share the one sampler and
  // its position.
  std::lock_guard<std::mutex> lock(frames_mutex_);
  if (!sampler_ || sampler_video_ != path.string()) {
    // The old sampler goes first and the name is stored last: if opening the new video throws, the
    // sampler is null and the next request opens afresh instead of showing another video's frame.
    sampler_.reset();
    sampler_ = std::make_unique<FrameSampler>(path.string());
    sampler_video_ = path.string();
  }
  // Half a millisecond early, so that a time the page computed lands on its own frame.
  const double seconds = std::max(0.0, ms - 0.5) / 1000;
  SampledFrame frame = sampler_->frame_at(seconds, seconds);
  if (frame.bgr.empty()) throw BadRequest{404, "no frame at that time"};
  cv::Mat picture = frame.bgr;
  if (std::optional<std::string> crop = query_value(target, "crop")) {
    // "0,400,640,480" becomes the array [0,400,640,480]. Text that doesn't parse gives a discarded
    // value, which band_from_json refuses with a 400.
    json numbers = json::parse("[" + *crop + "]", nullptr, false);
    picture = picture(band_from_json(numbers, picture.size()));
  }
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
  return {200, "image/jpeg", std::string(jpeg.begin(), jpeg.end())};
}

ApiReply Api::found_bands(const std::string& target) {
  const std::string name = required(target, "name");
  // The search runs within the request, so the reply waits until it is done.
  const BandChoice found = choose_bands(video_path(root_, name).string(), models_dir_);
  json bands = json::array();
  for (const Band& band : found.bands) bands.push_back(band_json(band.rect));
  return json_reply({{"name", name}, {"bands", bands}, {"told", found.told}});
}

ApiReply Api::languages() {
  return json_reply({{"choices", offered_languages(installed_tesseract_packs())},
                     {"default", languages_text(job_->default_languages())}});
}

ApiReply Api::start_run(const std::string& body) {
  const json request = parse_json(body);
  const std::string name = string_field(request, "name");
  const fs::path path = video_path(root_, name);
  const Languages languages = requested_languages(request, *job_);
  auto bands_json = request.find("bands");
  if (bands_json == request.end() || !bands_json->is_array() || bands_json->empty() ||
      bands_json->size() > 8) {
    throw BadRequest{400, "the body needs 1 to 8 bands"};
  }
  // Opened just for the frame size, and closed at the end of this statement, before the job starts
  // on the file.
  const cv::Size size = FrameReader(path.string()).size();
  std::vector<cv::Rect> bands;
  // Every band is checked against the frame before the run starts, so one bad band starts nothing.
  for (const json& band : *bands_json) bands.push_back(band_from_json(band, size));
  const int64_t run = job_->start(path.string(), name, bands, languages);
  if (run == 0) throw BadRequest{409, "a run is going already: stop it first"};
  // 202, because reading goes on after the reply; the page follows it through GET /api/run.
  return json_reply({{"run", run}, {"video", name}, {"lang", languages_text(languages)}}, 202);
}

ApiReply Api::media_address(const std::string& body) {
  const fs::path path = video_path(root_, string_field(parse_json(body), "name"));
  const Playable playable = copies_.playable(path);
  if (!playable.error.empty()) throw Error(playable.error);
  json reply = {{"how", playback_name(playable.plan.how)},
                {"type", playable.plan.media_type},
                {"ready", playable.ready},
                {"fraction", playable.fraction}};
  // No "url" until the file is ready, so the page has to ask again.
  if (playable.ready) reply["url"] = media_.address_of(playable.file);
  // Offered only once the headers are complete (init_end above 0), since no fragment can be played
  // without them.
  if (!playable.growing.empty() && playable.fragments.init_end > 0) {
    const FragmentIndex& index = playable.fragments;
    json fragments = json::array();
    for (const Fragment& f : index.fragments) fragments.push_back({f.seconds, f.offset});
    reply["growing"] = {{"url", media_.address_of(playable.growing)},
                        {"codecs", index.codecs},
                        {"seconds", playable.seconds},
                        {"init", index.init_end},
                        {"end", index.end},
                        {"fragments", fragments}};
  }
  return json_reply(reply);
}

ApiReply Api::run_progress() {
  // The whole reply is built from this one result, so the cues and the fraction aren't gathered by
  // separate calls.
  const RunProgress state = job_->progress();
  json cues = json::array();
  for (const ServedCue& c : state.cues) {
    json cue = cue_json(c.cue);
    cue["band"] = c.band;
    cue["confidence"] = c.confidence;
    cues.push_back(cue);
  }
  return json_reply({{"run", state.run},
                     {"running", state.running},
                     {"stopped", state.stopped},
                     {"video", state.video},
                     {"lang", state.languages},
                     {"band", state.band},
                     {"bands", state.bands},
                     {"fraction", state.fraction},
                     {"error", state.error},
                     {"cues", cues}});
}

}  // namespace subtext::batch::serve
