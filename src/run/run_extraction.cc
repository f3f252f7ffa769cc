#include "run/run_extraction.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "common/error.h"
#include "common/file_bytes.h"
#include "common/one_line.h"
#include "common/text_encoding.h"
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

// What became of one sampled frame's snapshot.
struct SnapshotOutcome {
  bool written = false;
  std::string failure;  // why a snapshot could not be written; empty when there was none to write
};

// Cuts the snapshot out of `frame` and writes it as PNG to `path`. Not written when there is
// nothing to write (no frame, fewer than four region numbers, an empty crop), which is how
// the end of the video shows, or when encoding or writing fails; a stale or foreign file
// must never be sent as the current frame.
SnapshotOutcome write_snapshot(const cv::Mat& frame, const Rectangle& rectangle,
                               const std::string& path) {
  if (frame.empty()) return {};
  cv::Mat snapshot = frame;
  if (const auto* region = std::get_if<std::vector<int64_t>>(&rectangle)) {
    auto rect = crop_rect(*region, frame.cols, frame.rows);
    if (!rect || rect->empty()) return {};
    snapshot = frame(*rect);
  }
  // Encoded in memory and written here, rather than by imwrite, so that a failed write says
  // why (a full disk, a directory in the way).
  std::vector<uchar> png;
  try {
    if (!cv::imencode(".png", snapshot, png)) return {false, "the PNG encoder failed"};
  } catch (const cv::Exception& e) {
    return {false, "the PNG encoder failed: " + one_line(e.err)};
  }
  std::string why;
  if (!write_file_bytes(path, {reinterpret_cast<const char*>(png.data()), png.size()}, &why)) {
    return {false, why};
  }
  return {true, ""};
}

// One line on `err`, in the console's encoding where it can be.
void warn(std::ostream& err, const std::string& line) {
  try {
    err << to_native(line, "a warning") << std::endl;
  } catch (const Error&) {
    err << line << std::endl;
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

  // The run still ends normally and writes an empty transcript; the line says why it is empty.
  if (!cap.isOpened()) {
    warn(err, "warning: \"" + one_line(settings.mp4Name) +
                  "\" could not be opened as a video; the transcript test.txt is empty");
  }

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
    const SnapshotOutcome snapshot = write_snapshot(frame, settings.rectangle, imagePath);
    if (!snapshot.written) {
      if (!snapshot.failure.empty()) {
        warn(err, "warning: the run stopped early at frame " + std::to_string(c) +
                      ": the snapshot " + imagePath + " could not be written (" + snapshot.failure +
                      "); test.txt holds the subtitles read until then");
      }
      break;
    }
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
