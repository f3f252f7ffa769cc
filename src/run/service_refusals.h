#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ocr/baiduorc.h"

namespace subtext {

// The service answers many refusals with a success status and an error object such as
// {"error_code": 18, "error_msg": "Open api qps request limit reached"}. Codes 18 (requests
// per second) and 4 (cluster over its limit) pass in a moment, so such a sample is sent again
// after these pauses; any other reply, and a failed request, is never repeated.
extern const std::vector<std::chrono::milliseconds> kRefusalPauses;

// The `error_code` of an error object, or nothing for any other reply.
std::optional<int64_t> error_code_of(const std::optional<RecognitionResult>& reply);

bool is_temporary_refusal(const std::optional<RecognitionResult>& reply);

// Recognises one snapshot, sending it again while the service refuses it for a moment.
// `sleep` is called with each pause before the next try. Throws what get_text throws.
std::optional<RecognitionResult> recognise_snapshot(
    const Baiduorc& bd, const std::string& imagePath,
    const std::function<void(std::chrono::milliseconds)>& sleep);

// As recognise_snapshot(), for a picture encoded in memory (get_text_of_picture()).
std::optional<RecognitionResult> recognise_picture(
    const Baiduorc& bd, const std::string& encoded,
    const std::function<void(std::chrono::milliseconds)>& sleep);

// Tells the user, once per error code and run, what a refusal means for the transcript.
// Writes one line to `err` for the first reply carrying each code. The service's own message
// passes through `redact` first, so a service that echoes a key or the token shows neither.
class RefusalNotices {
 public:
  using Redactor = std::function<std::string(const std::string&)>;
  RefusalNotices(std::ostream& err, Redactor redact) : err_(err), redact_(std::move(redact)) {}
  void note(const std::optional<RecognitionResult>& reply);

 private:
  std::ostream& err_;
  Redactor redact_;
  std::set<int64_t> told_;
};

}  // namespace subtext
