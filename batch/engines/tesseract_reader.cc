#include "engines/tesseract_reader.h"

#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "common/error.h"
#include "line_picture.h"
#include "recogniser.h"

namespace subtext::batch {
namespace {

// A reading below this mean confidence is the scene taken for text (Tesseract reads a busy
// pattern as a few letters at 20 to 40).
constexpr float kMinConfidence = 0.5f;
// Short readings have no context to be sure of: the scene beside a line reads as "-" or "a"
// at 0.6. Readings of this many characters or fewer need kMinShortConfidence.
constexpr int32_t kShortReading = 2;
constexpr float kMinShortConfidence = 0.75f;
// A character of the less sure reading of a line replaces the surer reading's only when
// Tesseract is surer of it by more than this: both readings' characters mostly score 0.9 and
// more, and a small lead is noise.
constexpr float kCharacterMargin = 0.05f;

bool is_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Tesseract's text with its line breaks and the spaces at the ends taken away.
std::string single_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const char put = (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    if (put == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += put;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A line where one double quotation mark was read straight and another curly is drawn with
// straight ones: Tesseract's Latin models take many straight marks for curly ones, while a
// font draws both marks of a pair alike.
std::string straight_quotes(const std::string& text) {
  if (text.find('"') == std::string::npos) return text;
  std::string out = text;
  for (const std::string curly : {"“", "”"}) {
    for (size_t at = out.find(curly); at != std::string::npos; at = out.find(curly, at)) {
      out.replace(at, curly.size(), "\"");
    }
  }
  return out;
}

// Whether a reading is a line of text rather than the scene read as marks: short ones must be
// sure, and at least half of the characters (spaces aside) must be letters or digits
// (". t ' a ™" is a leaf's edge).
bool looks_like_text(const std::string& text, float confidence) {
  if (text.empty() || confidence < kMinConfidence) return false;
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  int32_t characters = 0, letters = 0;
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    if (u_isspace(c)) continue;
    ++characters;
    letters += u_isalnum(c) ? 1 : 0;
  }
  if (characters <= kShortReading && confidence < kMinShortConfidence) return false;
  return 2 * letters >= characters;
}

}  // namespace

std::string tessdata_dir() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::vector<std::string> installed_tesseract_packs() {
  constexpr char kSuffix[] = ".traineddata";
  constexpr size_t kSuffixSize = sizeof kSuffix - 1;
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tessdata_dir(), error)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= kSuffixSize ||
        file.compare(file.size() - kSuffixSize, kSuffixSize, kSuffix) != 0) {
      continue;
    }
    const std::string name = file.substr(0, file.size() - kSuffixSize);
    const bool plain = name.size() <= 16 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                       });
    if (plain && name != "osd" && name != "equ" && is_file(entry.path().string())) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string tesseract_package(const std::string& language) {
  std::string name = language;
  std::replace(name.begin(), name.end(), '_', '-');
  return "tesseract-ocr-" + name;
}

void require_tesseract_packs(const std::vector<std::string>& languages) {
  const std::string dir = tessdata_dir();
  for (const std::string& language : languages) {
    if (!is_file(dir + "/" + language + ".traineddata")) {
      throw Error("the Tesseract pack for " + language + " is not installed in " + dir +
                  "; install it with: apt-get install " + tesseract_package(language));
    }
  }
}

TesseractReader::TesseractReader(const std::vector<std::string>& languages)
    : api_(std::make_unique<tesseract::TessBaseAPI>()) {
  require_tesseract_packs(languages);
  const std::string dir = tessdata_dir();
  std::string joined;
  for (const std::string& language : languages) {
    joined += (joined.empty() ? "" : "+") + language;
    unspaced_ = unspaced_ || language.rfind("jpn", 0) == 0 || language.rfind("chi_", 0) == 0;
    wide_ = wide_ || unspaced_ || language.rfind("kor", 0) == 0;
  }
  // Tesseract's own messages (a resolution it guesses) would break the progress line.
  api_->SetVariable("debug_file", "/dev/null");
  if (api_->Init(dir.c_str(), joined.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    throw Error("Tesseract cannot load the packs for " + joined + " from " + dir +
                " (damaged?); reinstall " + tesseract_package(languages.front()));
  }
  api_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api_->SetVariable("user_defined_dpi", "300");
}

TesseractReader::~TesseractReader() {
  if (api_) api_->End();
}

std::string TesseractReader::read_line(const cv::Mat& bgr, const cv::Rect& line,
                                       float* confidence) {
  // Each line is read two ways and the surer reading kept. Text drawn over a scene of its own
  // colour (white letters with a soft shadow over a bright sky) loses its strokes to the scene
  // in the picture of its colour, where its light strokes stand out; and where both hold the
  // text, Tesseract's confusions (н as п, a kanji for another) mostly differ between the two,
  // so the surer one is more often right, even when the first is sure (0.85 and more). In
  // Japanese, Chinese and Korean, where a confusion is one character for another, the less
  // sure reading's characters replace those it is clearly surer of (欄刻 -> 遅刻).
  Reading best = read(local_ocr::line_picture(bgr, line));
  Reading strokes = read(local_ocr::line_picture(bgr, line, local_ocr::LineLook::kLightStrokes));
  if (strokes.confidence > best.confidence) std::swap(best, strokes);
  if (!best.symbols.empty() && !strokes.symbols.empty() && best.text != strokes.text) {
    best.text = text_of(merged_reading(best.symbols, strokes.symbols, kCharacterMargin));
  }
  if (!looks_like_text(best.text, best.confidence)) best = {};
  if (unspaced_) best.text = local_ocr::tidy_wide_text(best.text);
  if (confidence != nullptr) *confidence = best.confidence;
  return best.text;
}

TesseractReader::Reading TesseractReader::read(const cv::Mat& picture) {
  if (picture.empty()) return {};
  api_->SetImage(picture.data, picture.cols, picture.rows, 1, static_cast<int>(picture.step));
  const std::unique_ptr<char[]> text(api_->GetUTF8Text());
  Reading reading{
      text ? straight_quotes(single_line(text.get())) : "", api_->MeanTextConf() / 100.0f, {}};
  if (!wide_ || reading.text.empty()) return reading;
  std::vector<std::pair<std::string, float>> characters;
  const std::unique_ptr<tesseract::ResultIterator> at(api_->GetIterator());
  if (at) {
    do {
      const std::unique_ptr<char[]> symbol(at->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (symbol)
        characters.emplace_back(symbol.get(), at->Confidence(tesseract::RIL_SYMBOL) / 100);
    } while (at->Next(tesseract::RIL_SYMBOL));
  }
  reading.symbols = spelled(reading.text, characters);
  return reading;
}

}  // namespace subtext::batch
