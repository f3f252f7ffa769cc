/*
 * Turns the JSON body of a save request into a subtitle file beside the named video. save_cues
 * checks the name and the format, has cues_from build the cues, derives the output path and
 * confines that as well, and only then formats and writes. Its own refusals are thrown as
 * BadRequest before the write, while a write that fails comes back as a reply that still carries
 * the text.
 */
#include "serve/save.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "common/file_bytes.h"
#include "options/options.h"
#include "pipeline/inputs.h"
#include "serve/api_json.h"
#include "serve/request_checks.h"
#include "subtitles/subtitle_file.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<Cue> cues_from(const json& request) {
  auto cues_json = request.find("cues");
  if (cues_json == request.end() || !cues_json->is_array()) {
    throw BadRequest{400, "the body needs cues"};
  }
  // A malformed size counts as a missing one, which matters only once a cue carries a band.
  std::optional<cv::Size> size;
  if (auto s = request.find("size"); s != request.end() && s->is_array() && s->size() == 2 &&
                                     (*s)[0].is_number_integer() && (*s)[1].is_number_integer()) {
    size = cv::Size((*s)[0].get<int>(), (*s)[1].get<int>());
  }
  std::vector<Cue> cues;
  for (const json& c : *cues_json) {
    // The null default makes a missing field fail its type check, so it is refused like one of the
    // wrong type.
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
      if (!size) throw BadRequest{400, "a cue with a band needs the frame's size"};
      const cv::Rect r = band_from_json(*band, *size);
      // Place takes edges rather than a width and height: a band at x 10, y 20, 100 wide and 30
      // high becomes 10, 20, 110, 50.
      cue.place = Place{r.x, r.y, r.br().x, r.br().y, size->width, size->height};
    }
    if (auto track = c.find("track"); track != c.end() && track->is_number_integer()) {
      // Clamped while still 64 bits wide, so a huge number cannot wrap in the cast: 12 gives 7 and
      // -3 gives 0.
      cue.track = static_cast<int>(std::clamp<int64_t>(track->get<int64_t>(), 0, 7));
    }
    cues.push_back(std::move(cue));
  }
  return cues;
}

}  // namespace

ApiReply save_cues(const fs::path& root, const std::string& body) {
  const json request = parse_json(body);
  const std::string name = string_field(request, "name");
  if (!confined_path(root, name)) {
    throw BadRequest{403, "that name lies outside the served directory"};
  }
  if (!is_video_name(fs::path(name).filename().string())) {
    throw BadRequest{400, "that name is not a video's"};
  }
  const Format format = [&] {
    try {
      return parse_format(string_field(request, "format"));
    } catch (const UsageError&) {
      throw BadRequest{400, "the format is srt, vtt, ass or txt"};
    }
  }();
  const std::vector<Cue> cues = cues_from(request);
  const fs::path beside = (root / name).lexically_normal();
  const fs::path out =
      output_path_for(beside.string(), beside.parent_path().string(), extension_of(format));
  // A confined video name does not settle where its subtitle file leads, since that path may
  // itself be a link, so it is checked separately.
  const std::optional<fs::path> target = confined_path(root, out.lexically_relative(root).string());
  if (!target) throw BadRequest{403, "the subtitle file would lie outside the served directory"};
  const std::string text = format_subtitles(cues, format, false);
  const std::string file = out.filename().string();
  try {
    write_whole_file(target->string(), text);
  } catch (const Error& e) {
    return json_reply({{"error", e.what()}, {"file", file}, {"text", text}}, 422);
  }
  return json_reply({{"file", file}, {"text", text}});
}

}  // namespace subtext::batch::serve
