#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "engines/merged_reading.h"

namespace tesseract {
class TessBaseAPI;
}

namespace subtext::batch {

// Where Tesseract's language packs are: $TESSDATA_PREFIX when set, else Debian's folder.
std::string tessdata_dir();

// The languages whose packs are in tessdata_dir(), by Tesseract's names, sorted: each regular
// file NAME.traineddata whose NAME is up to 16 lower-case letters, digits and "_" (starting
// with a letter, as parse_languages takes them), leaving out "osd" and "equ", which read no
// language. Empty when the folder is not there.
std::vector<std::string> installed_tesseract_packs();

// The Debian package that holds Tesseract's pack for `language` ("chi_tra" ->
// "tesseract-ocr-chi-tra").
std::string tesseract_package(const std::string& language);

// Throws Error naming the package to install for the first of `languages` (Tesseract's names)
// whose pack is not in tessdata_dir(); returns when all are there.
void require_tesseract_packs(const std::vector<std::string>& languages);

// Reads one subtitle line at a time with Tesseract's LSTM recogniser in `languages` (Tesseract's
// names, "eng" or "jpn+eng"), the line taken apart from the scene first (line_picture). Not
// thread-safe: one caller at a time. Throws Error naming the package to install when a
// language's pack is missing, or when Tesseract cannot load it.
class TesseractReader {
 public:
  explicit TesseractReader(const std::vector<std::string>& languages);
  ~TesseractReader();

  // The text of the line found at `line` in `bgr` (8-bit BGR), on one line with the spaces
  // Tesseract saw (none beside Japanese and Chinese characters), and the mean confidence of its
  // words from 0 to 1 in `confidence` when given; "" when nothing in it is read with confidence.
  std::string read_line(const cv::Mat& bgr, const cv::Rect& line, float* confidence = nullptr);

 private:
  struct Reading {
    std::string text;
    float confidence = 0;  // 0 to 1
    // Its characters, for the languages written in wide characters (see wide_); empty for
    // the others or when Tesseract's characters do not spell `text`.
    std::vector<ReadSymbol> symbols;
  };
  // What Tesseract reads in a picture made by line_picture; nothing for an empty one.
  Reading read(const cv::Mat& picture);

  std::unique_ptr<tesseract::TessBaseAPI> api_;
  // Japanese or Chinese is among the languages: Tesseract's spaces beside their characters
  // and its ASCII marks after them are put right (tidy_wide_text).
  bool unspaced_ = false;
  // Japanese, Chinese or Korean is among the languages: where the two readings of a line
  // read as many characters in a stretch, each character is taken from the surer of them
  // (merged_reading).
  bool wide_ = false;
};

}  // namespace subtext::batch
