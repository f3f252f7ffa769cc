#pragma once

#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ocr/ocr_service.h"
#include "options/options.h"

namespace subtext::batch {

// Reads the lines of text in a picture (a subtitle band or a whole frame). One engine serves
// every video of a run.
class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The lines top to bottom, empty ones left out; an empty list when the picture holds no
  // text. Nothing when the picture could not be read this time (a service refusal): the
  // sample then tells nothing about the subtitles. Throws Error when reading cannot go on
  // at all (a failed request).
  virtual std::optional<std::vector<std::string>> read(const cv::Mat& picture) = 0;
  // Called before the first picture of each video: what was learnt of the last video's text
  // (where its lines lay, how large they were) does not hold for the next.
  virtual void new_video() {}
  // What the engine carries from one picture to the next within a video (where its lines lay,
  // what they said, their pixels then), so that an interrupted run can go on with the engine
  // as it was. Pixels are named by the read they were taken in, counted from 0 after
  // new_video(), rather than copied.
  struct Memory {
    std::string text;              // empty: the engine carries nothing
    std::vector<size_t> pictures;  // the reads whose pictures recall() needs back
  };
  virtual Memory memory() const { return {}; }
  // Takes back a memory given after some read, with `pictures` holding the picture of each read
  // it names, as if the reads had just been made. Throws Error when the memory cannot be used.
  virtual void recall(const Memory& /*memory*/, const std::map<size_t, cv::Mat>& /*pictures*/) {}
  // How sure the engine was of the lines the last read() gave: the lowest of their
  // confidences, from 0 to 1; 1 when the engine does not tell.
  virtual float last_confidence() const { return 1; }
};

// The local engine, in process: PP-OCRv4's detector over the models in `models_dir` finds the
// lines, which are read in `languages` (parse_languages; the default is Chinese alone, with
// PP-OCRv4's recogniser). Throws Error with one line saying how to fetch them when a model is
// missing or cannot be loaded, or which package to install when a Tesseract pack is missing.
std::unique_ptr<OcrEngine> make_local_engine(const std::string& models_dir,
                                             const Languages& languages = {});

// The models directory used when --models is not given: share/subtext/models beside an
// installed program when it exists, else the folder the build was configured with.
std::string default_models_dir();

// The cloud service client, with the keys from `credentials_file` (never shown) and
// precision `ms` (1 general, 2 accurate). The token is requested at once; throws Error when
// the file cannot be read or parsed or no token was granted. Refusals are told once each on
// `err`; a temporary one is retried after a pause as subtext does.
std::unique_ptr<OcrEngine> make_cloud_engine(const std::string& credentials_file, int64_t ms,
                                             std::ostream& err,
                                             const OcrService& service = built_in_ocr_service());

}  // namespace subtext::batch
