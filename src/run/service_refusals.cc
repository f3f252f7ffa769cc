/*
 * Handles replies in which the OCR service reports an error code instead of text. The two
 * recognise functions share one retry loop that resends while the code is a temporary one and
 * returns the last reply, refused or not. The caller then hands that reply to RefusalNotices,
 * which prints one explanation for each distinct code.
 */
#include "run/service_refusals.h"

#include "common/error.h"
#include "common/one_line.h"
#include "common/text_encoding.h"

namespace subtext {

using std::chrono::milliseconds;

// One resend follows each pause, so a sample is sent at most five times with 7.5 seconds of pauses
// in total. The length also supplies the number of tries quoted in the warnings.
const std::vector<milliseconds> kRefusalPauses = {milliseconds(500), milliseconds(1000),
                                                  milliseconds(2000), milliseconds(4000)};

namespace {

std::string meaning_of(int64_t code) {
  switch (code) {
    case 4:
      return "the service is over its capacity; this sample was passed over after " +
             std::to_string(kRefusalPauses.size()) + " more tries";
    case 18:
      return "the requests-per-second limit of the account was reached; this sample was "
             "passed over after " +
             std::to_string(kRefusalPauses.size()) +
             " more tries (a larger sampling interval sends fewer requests)";
    case 17:
      return "the daily request quota of the chosen precision is spent; the remaining samples "
             "will come back empty (try the other precision, or run again tomorrow)";
    case 19:
      return "the total request quota of the account is spent; the remaining samples will "
             "come back empty";
    case 6:
      return "the account has no permission for this recognition interface; enable it in the "
             "provider's console or choose the other precision";
    case 110:
    case 111:
      return "the access token was refused as invalid or expired; the remaining samples will "
             "come back empty (check the keys and run again)";
    default:
      return "the service refused the sample; it was passed over";
  }
}

std::string error_msg_of(const RecognitionResult& reply) {
  auto it = reply.find("error_msg");
  if (it == reply.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

// Gives nothing for an absent reply, one that is not an object, or a code that is not an integer;
// a code sent as the string "18" would therefore be neither retried nor reported.
std::optional<int64_t> error_code_of(const std::optional<RecognitionResult>& reply) {
  if (!reply || !reply->is_object()) return std::nullopt;
  auto it = reply->find("error_code");
  if (it == reply->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Only 4 and 18 are worth a short wait; a spent quota or a refused token would still be refused
// seconds later.
bool is_temporary_refusal(const std::optional<RecognitionResult>& reply) {
  auto code = error_code_of(reply);
  return code && (*code == 18 || *code == 4);
}

namespace {

// Sends once, then again after each pause while the service refuses for a moment.
std::optional<RecognitionResult> send_until_accepted(
    const std::function<std::optional<RecognitionResult>()>& send,
    const std::function<void(milliseconds)>& sleep) {
  std::optional<RecognitionResult> reply = send();
  // A normal reply, an absent one or a lasting refusal leaves the loop at once. After the fourth
  // pause the new reply is returned unchecked, so callers can still receive a temporary refusal.
  for (milliseconds pause : kRefusalPauses) {
    if (!is_temporary_refusal(reply)) break;
    sleep(pause);
    reply = send();
  }
  return reply;
}

}  // namespace

// The waiting is passed in as a function, so a caller decides how the pauses are spent.
std::optional<RecognitionResult> recognise_snapshot(
    const Baiduorc& bd, const std::string& imagePath,
    const std::function<void(milliseconds)>& sleep) {
  return send_until_accepted([&] { return bd.get_text(imagePath); }, sleep);
}

std::optional<RecognitionResult> recognise_picture(
    const Baiduorc& bd, const std::string& encoded,
    const std::function<void(milliseconds)>& sleep) {
  return send_until_accepted([&] { return bd.get_text_of_picture(encoded); }, sleep);
}

void RefusalNotices::note(const std::optional<RecognitionResult>& reply) {
  auto code = error_code_of(reply);
  // The insert fails for a code already told, so a quota error on fifty samples gives one line per
  // RefusalNotices object.
  if (!code || !told_.insert(*code).second) return;
  std::string line = "warning: the OCR service answered error " + std::to_string(*code);
  // Redaction gets the service's message as received, before one_line changes it. Dereferencing
  // the reply is valid because a code was found in it.
  const std::string message = one_line(redact_(error_msg_of(*reply)), 200);
  if (!message.empty()) line += " (" + message + ")";
  line += ": " + meaning_of(*code);
  try {
    err_ << to_native(line, "a warning") << std::endl;
  } catch (const Error&) {
    err_ << line << std::endl;
  }
}

}  // namespace subtext
