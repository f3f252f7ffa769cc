#pragma once

#include <optional>
#include <string>

namespace subtext::batch {

// How one video of a batch ended, as a line of the report.
struct VideoReport {
  std::string input;
  std::string output;
  std::string status;  // "done", "interrupted", "failed" or "skipped" (its output was complete)
  size_t subtitles = 0;
  double seconds = 0;  // wall-clock time spent on it in this run
  std::string error;   // the error line when failed
  std::optional<double> reached_s;  // interrupted: how far into the video the reading got
};

// One JSON object a line ({"input", "output", "status", "subtitles", "seconds", "error"}, and
// "reached_s" for an interrupted video), with a line break, as report_line gives it.
std::string report_line(const VideoReport& report);

// The report file of --report: opened for appending, so that reruns, and the shards of a batch
// sharing the file on one machine, add to it; each line goes in with one write, whole.
class ReportFile {
 public:
  // Throws Error naming `path` when it cannot be opened for appending.
  explicit ReportFile(const std::string& path);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Throws Error naming the file when the line cannot be written.
  void add(const VideoReport& report);

 private:
  std::string path_;
  int fd_;
};

}  // namespace subtext::batch
