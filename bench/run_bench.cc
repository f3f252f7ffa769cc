// Measures what a run costs besides decoding, and what one sample costs, against the
// loopback fake service. Run through bench/run.sh, which makes the video and compares the
// decode-only run with ffmpeg.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>

#include "ocr/baiduorc.h"
#include "ocr/web_encoding.h"
#include "run/region.h"
#include "run/run_extraction.h"
#include "testing/fake_ocr_service.h"
#include "testing/recording_preview.h"
#include "testing/temp_dir.h"

using namespace subtext;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double thread_cpu_ms() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

void serve_words(testing::LoopbackService& loopback) {
  loopback.service().set_handler([](const testing::RecordedRequest& request) {
    if (request.path == "/oauth/2.0/token") return testing::token_reply();
    return testing::words_reply({"字幕"});
  });
}

// Wall time of a whole run in a child process, and its peak resident memory.
double timed_run(const std::string& label, const RunSettings& settings, const OcrService& service,
                 bool window) {
  std::fflush(stdout);  // the child must not print the parent's buffered lines again
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::ostringstream out, err;
    testing::RecordingPreview recording;
    WindowPreview real;
    Preview& preview = window ? static_cast<Preview&>(real) : recording;
    run_extraction(settings, {"ak", "sk"}, out, err, preview, service);
    _exit(0);
  }
  int status = 0;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  const double wall = ms_since(start);
  std::printf("%-44s %9.0f ms  peak RSS %6ld MiB%s\n", label.c_str(), wall, usage.ru_maxrss / 1024,
              status == 0 ? "" : "  (FAILED)");
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_bench VIDEO\n");
    return 2;
  }
  const std::string video = argv[1];
  testing::TempDir dir(true);
  testing::LoopbackService loopback;
  serve_words(loopback);
  const OcrService service{loopback.host(), loopback.ca_file()};

  cv::VideoCapture cap(video);
  cv::Mat frame;
  for (int i = 0; i < 60; ++i) cap.read(frame);
  const auto region = *crop_rect({36, 292, 598, 330}, frame.cols, frame.rows);

  // One sample without the network: crop, write, read back, encode.
  const int rounds = 200;
  for (bool whole : {false, true}) {
    const auto start = Clock::now();
    size_t sink = 0;
    for (int i = 0; i < rounds; ++i) {
      cv::imwrite(kSnapshotFile, whole ? frame : frame(region));
      std::ifstream in(kSnapshotFile, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      sink += base64_encode(bytes).size();
    }
    std::printf("sample without network, %-12s %8.2f ms (Base64 %zu bytes)\n",
                whole ? "whole frame" : "region", ms_since(start) / rounds, sink / rounds);
  }

  // One recognition request to the loopback service: wall and client CPU.
  Baiduorc bd("ak", "sk", 1, service);
  for (bool whole : {false, true}) {
    cv::imwrite(kSnapshotFile, whole ? frame : frame(region));
    const auto start = Clock::now();
    const double cpu = thread_cpu_ms();
    for (int i = 0; i < 50; ++i) bd.get_text(kSnapshotFile);
    std::printf("HTTPS recognition request, %-12s %7.2f ms wall, %.2f ms client CPU\n",
                whole ? "whole frame" : "region", ms_since(start) / 50,
                (thread_cpu_ms() - cpu) / 50);
  }

  // What a sample adds to a run: (run with samples - decode-only run) / samples.
  const int samples = static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT)) / 60;
  RunSettings settings;
  settings.mp4Name = video;
  settings.timeS = 1000000000;
  const double decode_only =
      timed_run("run sampling nothing (decode only)", settings, service, false);
  settings.timeS = 60;
  const double region_run =
      timed_run("run, region, every 60th frame, window", settings, service, true);
  settings.rectangle = WholeFrame{};
  const double whole_run =
      timed_run("run, whole frame, every 60th frame, window", settings, service, true);
  std::printf("per sample in a run (%d samples): region %.1f ms, whole frame %.1f ms\n", samples,
              (region_run - decode_only) / samples, (whole_run - decode_only) / samples);
  return 0;
}
