/*
 * Sets the process-wide locale, OpenCV log level and frame memory first, then serve_command
 * supplies the exit status.
 */
#include <clocale>
#include <opencv2/core/utils/logger.hpp>

#include "decode/frame_memory.h"
#include "serve/serve_command.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  subtext::batch::reuse_freed_frame_memory();
  return subtext::batch::serve::serve_command(argc, argv);
}
