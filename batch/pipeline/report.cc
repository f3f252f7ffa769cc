/*
 * Turns the outcome of a video into one line of JSON and appends it to a report that several
 * processes may share. Line breaks inside a value are escaped by the JSON writer, so a record
 * stays on one line.
 */
#include "pipeline/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/error.h"

namespace subtext::batch {

std::string report_line(const VideoReport& r) {
  // In this order, as people read them.
  nlohmann::ordered_json line = {{"input", r.input},
                         {"output", r.output},
                         {"status", r.status},
                         {"subtitles", r.subtitles},
                         {"seconds", std::round(r.seconds * 1000) / 1000},
                         {"error", r.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(r.error)}};
  if (r.reached_s) line["reached_s"] = std::round(*r.reached_s * 1000) / 1000;
  // A file name need not be UTF-8; JSON must be.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

ReportFile::ReportFile(const std::string& path)
    : path_(path), fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
  if (fd_ < 0) throw Error("cannot write the report " + path + ": " + std::strerror(errno));
}

ReportFile::~ReportFile() { ::close(fd_); }

void ReportFile::add(const VideoReport& report) {
  const std::string line = report_line(report);
  ssize_t n;
  do {
    // EINTR means that nothing was written, so repeating cannot double the line.
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // A short write is an error and is not continued: another process may have appended in between,
  // and the rest would land after its line.
  if (n != static_cast<ssize_t>(line.size())) {
    throw Error("cannot write the report " + path_ + ": " +
                (n < 0 ? std::strerror(errno) : "the line was cut short"));
  }
}

}  // namespace subtext::batch
