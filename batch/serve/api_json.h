#pragma once

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>

#include "serve/api.h"
#include "subtitles/subtitles.h"

namespace subtext::batch::serve {

// A request the page should not have sent: Api::handle answers it with `status` and
// {"error": message}.
struct BadRequest {
  int status;
  std::string message;
};

ApiReply json_reply(const nlohmann::json& value, int status = 200);
ApiReply error_reply(int status, const std::string& message);

// The body as a JSON object; throws BadRequest when it is not one.
nlohmann::json parse_json(const std::string& body);
// object[key] as a string; throws BadRequest when it is missing or not a string.
std::string string_field(const nlohmann::json& object, const char* key);
// The query's non-empty value of `key`; throws BadRequest when there is none.
std::string required(const std::string& target, const std::string& key);
// `text` as a finite number; throws BadRequest naming `what` when it is not one.
double number_in(const std::string& text, const std::string& what);

// The band [x1, y1, x2, y2] (end bounds exclusive) of a rectangle.
nlohmann::json band_json(const cv::Rect& r);
// A band the page sent, inside a frame of `size` and at least 8 pixels a side; throws
// BadRequest when it is not.
cv::Rect band_from_json(const nlohmann::json& value, cv::Size size);
nlohmann::json cue_json(const Cue& cue);

}  // namespace subtext::batch::serve
