/*
 * Entry point of subtext-batch, which picks one of four modes: the serve page, a text to print,
 * finding the region of one video, or the batch run. The process-wide setup comes first, so it
 * holds for all of them. Exceptions from the last two modes end as one line on standard error and
 * exit status 1.
 */
#include <unistd.h>

#include <clocale>
#include <exception>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>

#include "common/error.h"
#include "decode/frame_memory.h"
#include "engines/ocr_engine.h"
#include "locate/find_region.h"
#include "options/settings.h"
#include "pipeline/batch_run.h"
#include "serve/serve_command.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // One error line per failing video; OpenCV's notes about its back ends would bury them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  subtext::batch::reuse_freed_frame_memory();
  using namespace subtext::batch;
  // subtext-batch --serve [DIR]: the page of batch/serve, with options of its own.
  if (argc >= 2 && std::string(argv[1]) == "--serve") {
    // Shifted by one, so that serve_command finds "--serve" where a program name usually stands
    // and its own options after it.
    return serve::serve_command(argc - 1, argv + 1);
  }
  CommandLine command;
  try {
    command = parse_command_line(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "subtext-batch: " << e.what() << " (see subtext-batch --help)" << std::endl;
    // Status 2 sets a wrong command line apart from a run that failed, which gives 1.
    return 2;
  }
  if (command.print_and_exit) {
    std::cout << *command.print_and_exit << std::flush;
    return 0;
  }
  const BatchSettings& settings = command.settings;
  if (settings.find_region_video) {
    const std::string& video = *settings.find_region_video;
    try {
      // An empty image path or models directory means the option was not given, and the default is
      // used.
      return find_region(video,
                         settings.find_region_image.empty() ? default_region_image(video)
                                                            : settings.find_region_image,
                         settings.models_dir.empty() ? default_models_dir() : settings.models_dir,
                         std::cout, std::cerr);
    } catch (const subtext::Error& e) {
      std::cerr << "subtext-batch: " << video << ": " << e.what() << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "subtext-batch: " << video << ": unexpected failure: " << e.what() << std::endl;
    }
    return 1;
  }
  try {
    // Before the run starts any thread, so that every thread leaves the signals to it.
    StopSignals& signals = StopSignals::install();
    // The terminal check is on standard error, the stream passed as `err`, so redirecting standard
    // output does not affect it.
    return run_batch(settings, std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                     subtext::built_in_ocr_service(), &signals);
  } catch (const subtext::Error& e) {
    std::cerr << "subtext-batch: " << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "subtext-batch: unexpected failure: " << e.what() << std::endl;
  }
  // Reached only after one of the handlers above has reported the failure.
  return 1;
}
