#include "serve/api.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "change/band_print.h"
#include "common/error.h"
#include "common/file_bytes.h"
#include "decode/frame_reader.h"
#include "locate/find_region.h"
#include "serve/page_files.h"
#include "serve/request_checks.h"
#include "serve/saved_cues.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kMaxSavedFile = 16 << 20;

// A request the page should not have sent; answered with its message and status.
struct BadRequest {
  int status;
  std::string message;
};

ApiReply json_reply(const json& value, int status = 200) {
  return {status, "application/json", value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

ApiReply error_reply(int status, const std::string& message) {
  return json_reply(json{{"error", message}}, status);
}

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

std::string required(const std::string& target, const std::string& key) {
  std::optional<std::string> value = query_value(target, key);
  if (!value || value->empty()) throw BadRequest{400, "the query needs " + key};
  return *value;
}

double number_in(const std::string& text, const std::string& what) {
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && std::isfinite(value)) return value;
  } catch (const std::exception&) {
  }
  throw BadRequest{400, what + " is not a number"};
}

fs::path video_path(const fs::path& root, const std::string& name) {
  std::optional<fs::path> path = confined_path(root, name);
  if (!path) throw BadRequest{403, "that name lies outside the served directory"};
  std::error_code error;
  if (!fs::is_regular_file(*path, error)) throw BadRequest{404, "no such video"};
  return *path;
}

// The band "x1,y1,x2,y2" (end bounds exclusive) of a rectangle, as JSON.
json band_json(const cv::Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

cv::Rect band_from_json(const json& value, cv::Size size) {
  if (!value.is_array() || value.size() != 4) throw BadRequest{400, "a band is [x1,y1,x2,y2]"};
  std::vector<int64_t> numbers;
  for (const json& n : value) {
    if (!n.is_number()) throw BadRequest{400, "a band is [x1,y1,x2,y2]"};
    numbers.push_back(static_cast<int64_t>(n.get<double>()));
  }
  std::optional<cv::Rect> rect = band_rect(PixelRegion(numbers), size);
  if (!rect || rect->width < 8 || rect->height < 8) {
    throw BadRequest{400, "a band lies outside the frame or is too small"};
  }
  return *rect;
}

json cue_json(const Cue& cue) {
  return {{"start_ms", cue.start_ms}, {"end_ms", cue.end_ms}, {"text", cue.text}};
}

// The subtitle file saved beside `video` in `format`.
fs::path saved_path(const fs::path& video, const char* extension) {
  return output_path_for(video.string(), video.parent_path().string(), extension);
}

json parse_json(const std::string& body) {
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    throw BadRequest{400, "the body is not a JSON object"};
  }
  return value;
}

std::string string_field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    throw BadRequest{400, std::string("the body needs a string ") + key};
  }
  return it->get<std::string>();
}

}  // namespace

bool looks_like_video(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  static const char* const kVideo[] = {".mp4", ".mkv", ".webm", ".mov", ".avi", ".m4v",
                                       ".ts",  ".flv", ".wmv",  ".mpg", ".mpeg"};
  return std::find(std::begin(kVideo), std::end(kVideo), extension) != std::end(kVideo);
}

Api::Api(const fs::path& root, std::unique_ptr<RunJob> job, std::string models_dir)
    : job_(std::move(job)), models_dir_(std::move(models_dir)) {
  std::error_code error;
  root_ = fs::canonical(root, error);
  if (error || !fs::is_directory(root_)) throw Error(root.string() + " is not a directory");
}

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
      if (path == "/api/run") return run_state();
    } else if (request.method == "POST") {
      if (path == "/api/run") return start_run(request.body);
      if (path == "/api/stop") {
        job_->stop();
        return json_reply(json::object());
      }
      if (path == "/api/save") return save(request.body);
    }
    return error_reply(404, "no such page");
  } catch (const BadRequest& bad) {
    return error_reply(bad.status, bad.message);
  } catch (const Error& e) {
    return error_reply(422, e.what());
  } catch (const std::exception& e) {
    return error_reply(500, std::string("unexpected failure: ") + e.what());
  }
}

ApiReply Api::videos() {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    std::optional<fs::path> inside = confined_path(root_, name);
    if (inside && fs::is_regular_file(*inside, error) && looks_like_video(*inside)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return json_reply({{"dir", root_.filename().string()}, {"videos", names}});
}

ApiReply Api::video(const std::string& target) {
  const std::string name = required(target, "name");
  const fs::path path = video_path(root_, name);
  FrameReader reader(path.string());
  const cv::Size size = reader.size();
  json saved = nullptr;
  const fs::path srt = saved_path(path, "srt");
  if (confined_path(root_, fs::relative(srt, root_).string())) {
    if (std::optional<std::string> text = read_file_bytes(srt.string(), nullptr, kMaxSavedFile)) {
      json cues = json::array();
      for (const Cue& cue : parse_srt(*text)) cues.push_back(cue_json(cue));
      saved = {{"file", srt.filename().string()}, {"cues", cues}};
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
  std::lock_guard<std::mutex> lock(frames_mutex_);
  if (!sampler_ || sampler_video_ != path.string()) {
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
    json numbers = json::parse("[" + *crop + "]", nullptr, false);
    picture = picture(band_from_json(numbers, picture.size()));
  }
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
  return {200, "image/jpeg", std::string(jpeg.begin(), jpeg.end())};
}

ApiReply Api::found_bands(const std::string& target) {
  const std::string name = required(target, "name");
  const BandChoice found = choose_bands(video_path(root_, name).string(), models_dir_);
  json bands = json::array();
  for (const cv::Rect& rect : found.rects) bands.push_back(band_json(rect));
  return json_reply({{"name", name}, {"bands", bands}, {"told", found.told}});
}

ApiReply Api::start_run(const std::string& body) {
  const json request = parse_json(body);
  const std::string name = string_field(request, "name");
  const fs::path path = video_path(root_, name);
  auto bands_json = request.find("bands");
  if (bands_json == request.end() || !bands_json->is_array() || bands_json->empty() ||
      bands_json->size() > 8) {
    throw BadRequest{400, "the body needs 1 to 8 bands"};
  }
  const cv::Size size = FrameReader(path.string()).size();
  std::vector<cv::Rect> bands;
  for (const json& band : *bands_json) bands.push_back(band_from_json(band, size));
  if (!job_->start(path.string(), name, bands)) throw BadRequest{409, "a run is going already"};
  return json_reply({{"started", true}}, 202);
}

ApiReply Api::run_state() {
  const RunState state = job_->state();
  json cues = json::array();
  for (const ServedCue& c : state.cues) {
    json cue = cue_json(c.cue);
    cue["band"] = c.band;
    cue["confidence"] = c.confidence;
    cues.push_back(cue);
  }
  return json_reply({{"running", state.running},
                     {"stopped", state.stopped},
                     {"video", state.video},
                     {"band", state.band},
                     {"bands", state.bands},
                     {"fraction", state.fraction},
                     {"error", state.error},
                     {"cues", cues}});
}

ApiReply Api::save(const std::string& body) {
  const json request = parse_json(body);
  const fs::path path = video_path(root_, string_field(request, "name"));
  const Format format = [&] {
    try {
      return parse_format(string_field(request, "format"));
    } catch (const UsageError&) {
      throw BadRequest{400, "the format is srt, vtt, ass or txt"};
    }
  }();
  auto cues_json = request.find("cues");
  if (cues_json == request.end() || !cues_json->is_array()) {
    throw BadRequest{400, "the body needs cues"};
  }
  // Where each cue was read, for ASS: its band (if the page sends one) in the video's frame.
  const cv::Size size = FrameReader(path.string()).size();
  std::vector<Cue> cues;
  for (const json& c : *cues_json) {
    if (!c.is_object() || !c.value("start_ms", json()).is_number() ||
        !c.value("end_ms", json()).is_number() || !c.value("text", json()).is_string()) {
      throw BadRequest{400, "a cue is {start_ms, end_ms, text}"};
    }
    Cue cue{c["start_ms"].get<double>(), c["end_ms"].get<double>(), c["text"].get<std::string>()};
    // Up to a hundred days, so that every time prints.
    if (!(cue.start_ms >= 0 && cue.end_ms >= cue.start_ms && cue.end_ms < 8.64e9)) {
      throw BadRequest{400, "a cue's times are out of order or out of range"};
    }
    if (auto band = c.find("band"); band != c.end() && !band->is_null()) {
      const cv::Rect r = band_from_json(*band, size);
      cue.place = Place{r.x, r.y, r.br().x, r.br().y, size.width, size.height};
    }
    if (auto track = c.find("track"); track != c.end() && track->is_number_integer()) {
      cue.track = static_cast<int>(std::clamp<int64_t>(track->get<int64_t>(), 0, 7));
    }
    cues.push_back(std::move(cue));
  }
  const fs::path out = saved_path(path, extension_of(format));
  // The saved file's name comes from the video's, so it lies beside it; checked all the same.
  if (!confined_path(root_, fs::relative(out, root_).string())) {
    throw BadRequest{403, "that name lies outside the served directory"};
  }
  const std::string text = format_subtitles(cues, format, false);
  write_whole_file(out.string(), text);
  return json_reply({{"file", out.filename().string()}, {"text", text}});
}

}  // namespace subtext::batch::serve
