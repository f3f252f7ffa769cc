/*
 * Puts the in-process OCR engine behind the OcrEngine interface, checking that its model files
 * exist before loading them, so that missing and unloadable models give different errors.
 */
#include <sys/stat.h>

#include <stdexcept>

#include "common/error.h"
#include "engine.h"
#include "ocr_engine.h"

namespace subtext::batch {
namespace {

class LocalEngine : public OcrEngine {
 public:
  explicit LocalEngine(const local_ocr::ModelFiles& files) : engine_(files) {}
  std::optional<std::vector<std::string>> read(const cv::Mat& picture) override {
    return engine_.read(picture);
  }

 private:
  local_ocr::Engine engine_;
};

bool is_file(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a model file passes while a directory does not.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string default_models_dir() { return SUBTEXT_BATCH_MODELS_DIR; }

std::unique_ptr<OcrEngine> make_local_engine(const std::string& models_dir) {
  const local_ocr::ModelFiles files = local_ocr::ModelFiles::in(models_dir);
  const std::string fetch =
      "; fetch them with: bash local_ocr/fetch_models.sh \"" + models_dir + "\"";
  for (const std::string* path : {&files.recogniser, &files.detector, &files.keys}) {
    if (!is_file(*path)) throw Error("the OCR model " + *path + " is missing" + fetch);
  }
  try {
    return std::make_unique<LocalEngine>(files);
  } catch (const cv::Exception&) {
  } catch (const std::runtime_error&) {
  }
  throw Error("the OCR models in " + models_dir + " cannot be loaded (damaged?)" + fetch);
}

}  // namespace subtext::batch
