#include "run/run_extraction.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "common/error.h"
#include "ocr/baiduorc.h"
#include "run/region.h"
#include "run/service_refusals.h"
#include "run/subtitle_collector.h"

namespace subtext {

const char kSnapshotFile[] = "1.png";

namespace {

// After the last frame every read yields nothing; with an interval far beyond the video's
// length that would spin for hours before the next sampled number comes. A run of this many
// empty reads ends the loop the same way the end of the video does.
constexpr int64_t kMaxEmptyReads = 1000;

// Cuts the snapshot out of `frame` and writes it to `path`. False when there is nothing to
// write (no frame, fewer than four region numbers, an empty crop) or the write fails; a
// stale or foreign file must never be sent as the current frame.
bool write_snapshot(const cv::Mat& frame, const Rectangle& rectangle, const std::string& path) {
  if (frame.empty()) return false;
  cv::Mat snapshot = frame;
  if (const auto* region = std::get_if<std::vector<int64_t>>(&rectangle)) {
    auto rect = crop_rect(*region, frame.cols, frame.rows);
    if (!rect || rect->empty()) return false;
    snapshot = frame(*rect);
  }
  try {
    return cv::imwrite(path, snapshot);
  } catch (const cv::Exception&) {
    return false;
  }
}

// Decodes the next frame without converting it; false when the video yields none.
bool grab(cv::VideoCapture& cap) {
  try {
    return cap.grab();
  } catch (const cv::Exception&) {
    return false;
  }
}

cv::Mat retrieve(cv::VideoCapture& cap) {
  cv::Mat frame;
  try {
    cap.retrieve(frame);
  } catch (const cv::Exception&) {
    frame.release();
  }
  return frame;
}

void open_video(cv::VideoCapture& cap, const std::string& path) {
  try {
    cap.open(path);
  } catch (const cv::Exception&) {
    cap.release();
  }
}

}  // namespace

void run_extraction(const RunSettings& settings, const Credentials& credentials, std::ostream& out,
                    std::ostream& err, Preview& preview, const OcrService& service) {
  Baiduorc bd(credentials.AK, credentials.SK, settings.MS, service);
  const std::string imagePath = kSnapshotFile;
  int64_t c = 0;
  cv::VideoCapture cap;
  open_video(cap, settings.mp4Name);
  SubtitleCollector collector(out);
  const RunMode mode = run_mode(settings);
  RefusalNotices notices(err, [&bd](const std::string& text) { return bd.redact(text); });
  auto sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };

  int64_t empty_reads = 0;
  while (cap.isOpened()) {
    ++c;
    // Frames nobody looks at are only decoded, not converted to BGR.
    const bool grabbed = grab(cap);
    empty_reads = grabbed ? 0 : empty_reads + 1;
    if (settings.timeS == 0) {
      throw Error("the sampling interval is 0 frames; it must be a non-zero number of frames");
    }
    if (c % settings.timeS != 0) {
      if (empty_reads >= kMaxEmptyReads) break;
      continue;
    }
    const cv::Mat frame = grabbed ? retrieve(cap) : cv::Mat();
    if (!write_snapshot(frame, settings.rectangle, imagePath)) break;
    const std::optional<RecognitionResult> jstext = recognise_snapshot(bd, imagePath, sleep);
    notices.note(jstext);
    collector.collect_text(jstext, mode);
    preview.show(frame);
    const int k = preview.wait_key(20);
    if ((k & 255) == 'q') break;
  }

  cap.release();
  preview.close();
  collector.save_text();
}

}  // namespace subtext
