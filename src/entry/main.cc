#include <clocale>
#include <exception>
#include <iostream>

#include <opencv2/core/utils/logger.hpp>

#include "common/error.h"
#include "common/one_line.h"
#include "common/text_encoding.h"
#include "entry/program.h"

namespace {

void report(const std::string& message) {
  std::cout.flush();
  // Messages can carry text from outside (a path, a library's reason); the report stays one line.
  std::string line = subtext::one_line(message);
  try {
    line = subtext::to_native(line, "an error report");
  } catch (const subtext::Error&) {
    // Shown as UTF-8 rather than not at all.
  }
  std::cerr << "subtext: " << line << std::endl;
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  // The console carries the dialogue, the subtitles and one error line; OpenCV's notes about
  // each video back end it tried would bury them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  try {
    subtext::run_program(std::cin, std::cout, std::cerr, subtext::built_in_ocr_service());
    return 0;
  } catch (const subtext::Error& e) {
    report(e.what());
  } catch (const std::exception& e) {
    report(std::string("unexpected failure: ") + e.what());
  }
  return 1;
}
