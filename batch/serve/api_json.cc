/*
 * Converts between JSON or query text and the values the API handlers use. The reading functions
 * throw BadRequest with status 400 on bad input, so a handler can use what they return without
 * testing it, and Api::handle turns the throw into a reply.
 */
#include "serve/api_json.h"

#include <cmath>

#include "change/band_print.h"
#include "serve/request_checks.h"

namespace subtext::batch::serve {

using nlohmann::json;

ApiReply json_reply(const json& value, int status) {
  // Bytes that aren't valid UTF-8, as a file name may hold, are replaced; by default dump would
  // throw on them.
  return {status, "application/json", value.dump(-1, ' ', false, json::error_handler_t::replace)};
}

ApiReply error_reply(int status, const std::string& message) {
  return json_reply(json{{"error", message}}, status);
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

std::string required(const std::string& target, const std::string& key) {
  std::optional<std::string> value = query_value(target, key);
  if (!value || value->empty()) throw BadRequest{400, "the query needs " + key};
  return *value;
}

double number_in(const std::string& text, const std::string& what) {
  try {
    size_t used = 0;
    const double value = std::stod(text, &used);
    // stod stops at the first character it can't use, so "12px" leaves used at 2 of 4 and is
    // refused; it also accepts "nan" and "inf", which isfinite turns away.
    if (used == text.size() && std::isfinite(value)) return value;
  } catch (const std::exception&) {
  }
  throw BadRequest{400, what + " is not a number"};
}

json band_json(const cv::Rect& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

cv::Rect band_from_json(const json& value, cv::Size size) {
  if (!value.is_array() || value.size() != 4) throw BadRequest{400, "a band is [x1,y1,x2,y2]"};
  std::vector<int64_t> numbers;
  for (const json& n : value) {
    if (!n.is_number()) throw BadRequest{400, "a band is [x1,y1,x2,y2]"};
    // Fractions are cut toward zero: 10.9 becomes 10.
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

}  // namespace subtext::batch::serve
