#include <algorithm>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "change/line_reuse.h"
#include "common/error.h"
#include "common/file_bytes.h"
#include "engine.h"
#include "engines/ocr_engine.h"
#include "engines/tesseract_reader.h"
#include "recogniser.h"

namespace subtext::batch {
namespace {

namespace fs = std::filesystem;

// How much a small band where nothing was read is enlarged for a second look: at 1.5 the
// detector found every one-character line of bench/placement.sh's renders it missed at full
// size (at 0.5 and 0.75 it missed others).
constexpr double kCloserLook = 1.5;

// The local engine as a video needs it. The detector sees a wide band at most 960 pixels wide
// (see detection_scale), a quarter of the cost of a 1080p band at full size, and once the
// height of its text is known, without a margin sized for text filling the band. A line that
// lies where a line was read before, with no change in its pixels or in its light text (see
// known_reading), keeps that reading; only the others are recognised. Over a moving
// background most bands differ somewhere, yet their subtitle lines mostly do not. Lines are
// recognised by the PP-OCRv4 recogniser, by Tesseract in other languages, or by both: then a
// line the PP-OCRv4 recogniser reads with an ideograph in it is Chinese, and any other is
// read again by Tesseract.
class LocalEngine : public OcrEngine {
 public:
  LocalEngine(const local_ocr::ModelFiles& files, const Languages& languages)
      : engine_(files),
        chinese_(languages.chinese),
        tesseract_(languages.tesseract.empty()
                       ? nullptr
                       : std::make_unique<TesseractReader>(languages.tesseract)) {}

  std::optional<std::vector<std::string>> read(const cv::Mat& picture) override {
    if (picture.type() != CV_8UC3) {
      if (tesseract_) return read(local_ocr::to_bgr(picture));
      ++reads_;
      return engine_.read(picture);
    }
    const size_t number = reads_++;
    const double scale = detection_scale(picture.size());
    // Only bands seen smaller than they are get the margin of their text (measured on the
    // rendered styles: as good on 720p and 1080p bands, worse on 360p and 480p ones, where a
    // 640 px band over a white bar lost its first character).
    const int text_height =
        heights_.empty() || scale == 1.0 ? 0 : *std::min_element(heights_.begin(), heights_.end());
    Look look = read_lines(picture, engine_.find_lines(picture, scale, text_height), number);
    // A small band where nothing was read is looked at again enlarged: the detector misses
    // some lone characters at their size (see find_lines_enlarged). Larger bands are seen
    // scaled down already, where enlarging would only undo the scaling.
    if (look.lines.empty() && scale == 1.0) {
      // Lone characters only, what it is for: a look closer at a photograph finds its
      // details as lines.
      std::vector<local_ocr::Line> lone;
      for (local_ocr::Line& line : engine_.find_lines_enlarged(picture, kCloserLook)) {
        if (line.size() == 1 && local_ocr::is_lone_character(line.front())) {
          lone.push_back(std::move(line));
        }
      }
      Look closer = read_lines(picture, lone, number);
      // Ideographs only: digits of a running clock and details of a photograph, enlarged,
      // are read as lone figures and letters (28, D).
      const bool ideographs =
          std::all_of(closer.lines.begin(), closer.lines.end(),
                      [](const std::string& text) { return local_ocr::has_ideograph(text); });
      if (!closer.lines.empty() && ideographs) look = std::move(closer);
    }
    // Seeing no line where lines were read, unchanged, is the detector's miss.
    if (look.lines.empty()) look = still_shown(picture);
    last_confidence_ = look.lowest;
    known_ = std::move(look.found);
    known_confidence_ = std::move(look.confidence);
    known_in_ = std::move(look.in);
    return look.lines;
  }

  float last_confidence() const override { return last_confidence_; }

  void new_video() override {
    known_.clear();
    known_confidence_.clear();
    known_in_.clear();
    heights_.clear();
    reads_ = 0;
  }

  // The known lines' boxes, readings and the reads their pixels come from, the heights noted
  // and the reads made.
  Memory memory() const override {
    Memory memory;
    nlohmann::json lines = nlohmann::json::array();
    for (size_t i = 0; i < known_.size(); ++i) {
      const cv::Rect& box = known_[i].box;
      lines.push_back({box.x, box.y, box.width, box.height, known_[i].text, known_in_[i]});
      if (std::find(memory.pictures.begin(), memory.pictures.end(), known_in_[i]) ==
          memory.pictures.end()) {
        memory.pictures.push_back(known_in_[i]);
      }
    }
    memory.text = nlohmann::json{{"lines", lines}, {"heights", heights_}, {"reads", reads_}}.dump();
    return memory;
  }

  void recall(const Memory& memory, const std::map<size_t, cv::Mat>& pictures) override {
    std::vector<ReadLine> known;
    std::vector<size_t> known_in;
    std::deque<int> heights;
    size_t reads = 0;
    try {
      const nlohmann::json m = nlohmann::json::parse(memory.text);
      for (const nlohmann::json& line : m.at("lines")) {
        const cv::Rect box(line.at(0).get<int>(), line.at(1).get<int>(), line.at(2).get<int>(),
                           line.at(3).get<int>());
        const size_t in = line.at(5).get<size_t>();
        const auto picture = pictures.find(in);
        if (picture == pictures.end()) throw Error("the engine's memory names a missing picture");
        const cv::Rect whole(0, 0, picture->second.cols, picture->second.rows);
        if ((box & whole) != box) throw Error("the engine's memory has a line outside its picture");
        known.push_back({box, line.at(4).get<std::string>(), picture->second(box).clone()});
        known_in.push_back(in);
      }
      for (const nlohmann::json& height : m.at("heights")) heights.push_back(height.get<int>());
      reads = m.at("reads").get<size_t>();
    } catch (const nlohmann::json::exception&) {
      throw Error("the engine's memory cannot be read");
    }
    known_ = std::move(known);
    known_in_ = std::move(known_in);
    // The memory does not carry confidences: a line kept from before the stop counts as sure.
    known_confidence_.assign(known_.size(), 1.0f);
    heights_ = std::move(heights);
    reads_ = reads;
  }

 private:
  // What one look at a band gave: the lines read, every line found (read or not) with its
  // confidence and the read its pixels were taken in, and the lowest confidence of those read.
  struct Look {
    std::vector<std::string> lines;
    std::vector<ReadLine> found;
    std::vector<float> confidence;
    std::vector<size_t> in;
    float lowest = 1;
  };

  // Reads the lines `candidates` found in `picture` (read number `number`), each one that
  // lies where a known line lies, unchanged, keeping its reading.
  Look read_lines(const cv::Mat& picture, const std::vector<local_ocr::Line>& candidates,
                  size_t number) {
    Look look;
    for (const local_ocr::Line& line : candidates) {
      cv::Rect box;
      for (const cv::Rect& piece : line) box |= piece;
      if (const ReadLine* known = known_reading(box, picture, known_)) {
        look.found.push_back(*known);
        look.confidence.push_back(known_confidence_[known - known_.data()]);
        look.in.push_back(known_in_[known - known_.data()]);
      } else {
        const cv::Rect kept = box & cv::Rect(0, 0, picture.cols, picture.rows);
        float confidence = 1;
        look.found.push_back({kept, read_line(picture, line, &confidence), picture(kept).clone()});
        look.confidence.push_back(confidence);
        look.in.push_back(number);
        if (!look.found.back().text.empty()) note_height(box.height);
      }
      if (!look.found.back().text.empty()) {
        look.lines.push_back(look.found.back().text);
        look.lowest = std::min(look.lowest, look.confidence.back());
      }
    }
    return look;
  }

  // The known lines that `picture` still shows unchanged (lines_still_shown), as a look.
  Look still_shown(const cv::Mat& picture) const {
    Look look;
    for (const ReadLine* line : lines_still_shown(picture, known_)) {
      const size_t i = line - known_.data();
      look.lines.push_back(line->text);
      look.found.push_back(*line);
      look.confidence.push_back(known_confidence_[i]);
      look.in.push_back(known_in_[i]);
      look.lowest = std::min(look.lowest, known_confidence_[i]);
    }
    return look;
  }

  // The text of one line found in `picture`, as the languages read it.
  std::string read_line(const cv::Mat& picture, const local_ocr::Line& line, float* confidence) {
    if (chinese_) {
      std::string text = engine_.read_line(picture, line, confidence);
      // Nothing read is the scene, not a line in another script: the PP-OCRv4 recogniser reads
      // Latin, Cyrillic and kana lines, only not right.
      if (!tesseract_ || text.empty() || local_ocr::has_ideograph(text)) return text;
    }
    std::string text;
    float lowest = 1;
    for (const cv::Rect& piece : line) {
      float sure = 0;
      const std::string read = tesseract_->read_line(picture, piece, &sure);
      if (read.empty()) continue;
      lowest = std::min(lowest, sure);
      text += (text.empty() ? "" : " ") + read;
    }
    if (confidence != nullptr) *confidence = text.empty() ? 0 : lowest;
    return text;
  }

  // The heights of the last few lines read, so that one large title does not decide the
  // margin the detector gets.
  void note_height(int height) {
    heights_.push_back(height);
    if (heights_.size() > 8) heights_.pop_front();
  }

  local_ocr::Engine engine_;
  bool chinese_;                                // the PP-OCRv4 recogniser reads lines
  std::unique_ptr<TesseractReader> tesseract_;  // null: no other language
  std::vector<ReadLine> known_;                 // the lines of the last band read
  std::vector<float> known_confidence_;         // of each of known_
  std::vector<size_t> known_in_;                // for each, the read its pixels were taken in
  float last_confidence_ = 1;
  std::deque<int> heights_;
  size_t reads_ = 0;  // since new_video()
};

}  // namespace

std::string default_models_dir() {
  // An installed program finds its models beside it (bin/../share/subtext/models), wherever the
  // package was installed or unpacked; a program in a build tree uses the folder it was built for.
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path installed = program.parent_path().parent_path() / "share/subtext/models";
    if (fs::is_directory(installed, error)) return installed.string();
  }
  return SUBTEXT_BATCH_MODELS_DIR;
}

std::unique_ptr<OcrEngine> make_local_engine(const std::string& models_dir,
                                             const Languages& languages) {
  const local_ocr::ModelFiles files = local_ocr::ModelFiles::in(models_dir);
  const std::string fetch =
      "; fetch them with: bash local_ocr/fetch_models.sh \"" + models_dir + "\"";
  for (const std::string* path : {&files.recogniser, &files.detector, &files.keys}) {
    if (!is_regular_file(*path)) throw Error("the OCR model " + *path + " is missing" + fetch);
  }
  try {
    return std::make_unique<LocalEngine>(files, languages);
  } catch (const Error&) {
    throw;
  } catch (const cv::Exception&) {
  } catch (const std::runtime_error&) {
  }
  throw Error("the OCR models in " + models_dir + " cannot be loaded (damaged?)" + fetch);
}

}  // namespace subtext::batch
