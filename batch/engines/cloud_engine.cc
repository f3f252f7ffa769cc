/*
 * Reads subtitle pictures through the online OCR service. Building the engine parses the keys file
 * and needs a token from the client, so bad keys stop a run before a picture is sent. Each read
 * then encodes the picture, sends it through the client, hands the reply to the refusal notices
 * and takes the text lines out of it.
 */
#include <cerrno>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "common/error.h"
#include "common/file_bytes.h"
#include "common/text_encoding.h"
#include "engines/ocr_engine.h"
#include "entry/credentials.h"
#include "ocr/baiduorc.h"
#include "run/service_refusals.h"

namespace subtext::batch {
namespace {

class CloudEngine : public OcrEngine {
 public:
  CloudEngine(const Credentials& keys, int64_t ms, std::ostream& err, const OcrService& service)
      : client_(keys.AK, keys.SK, ms, service),
        notices_(err, [this](const std::string& text) { return client_.redact(text); }) {
    if (!client_.has_token()) throw Error(client_.token_failure());
  }

  // Nothing returned means the service gave no usable reply or an error code; an empty list means
  // it answered without text. Callers must keep the two apart.
  std::optional<std::vector<std::string>> read(const cv::Mat& picture) override {
    // Encoded in memory as PNG, the same bytes a file written by cv::imwrite would hold.
    std::vector<uchar> png;
    bool encoded = false;
    try {
      encoded = cv::imencode(".png", picture, png);
    } catch (const cv::Exception&) {
    }
    // Reached both when the encoder returns false and when it throws, since the flag then stays
    // false.
    if (!encoded) throw Error("cannot encode the picture for the OCR service");
    const std::optional<RecognitionResult> reply =
        recognise_picture(client_, std::string(png.begin(), png.end()),
                          [](std::chrono::milliseconds p) { std::this_thread::sleep_for(p); });
    notices_.note(reply);
    if (!reply || !reply->is_object() || error_code_of(reply)) return std::nullopt;
    std::vector<std::string> lines;
    auto words = words_of_reply(reply);
    if (!words) return lines;
    for (std::optional<std::string>& text : *words) {
      if (text && !text->empty()) lines.push_back(std::move(*text));
    }
    return lines;
  }

 private:
  // Declared before the notices, whose callback redacts text through this client.
  Baiduorc client_;
  RefusalNotices notices_;
};

Credentials read_keys(const std::string& path) {
  const std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) {
    throw Error("cannot read the credentials file " + path + ": " + std::strerror(errno));
  }
  return parse_credentials(from_native(*bytes, "the credentials file " + path), path);
}

}  // namespace

std::unique_ptr<OcrEngine> make_cloud_engine(const std::string& credentials_file, int64_t ms,
                                             std::ostream& err, const OcrService& service) {
  return std::make_unique<CloudEngine>(read_keys(credentials_file), ms, err, service);
}

}  // namespace subtext::batch
