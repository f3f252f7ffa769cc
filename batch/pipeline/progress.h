#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace subtext::batch {

// The line "<video>: 42% 0:13 elapsed, 0:18 left" kept up to date in place on a terminal.
// Does nothing when disabled (stderr not a terminal, or --quiet).
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool enabled, std::string name);
  // Shows the share of the video done, at most a few times a second.
  void update(double fraction);
  // Wipes the line so the next output starts on a clean one.
  void clear();

 private:
  std::ostream& err_;
  bool enabled_;
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool shown_ = false;
};

// "m:ss" for a duration in seconds.
std::string minutes_seconds(double seconds);

}  // namespace subtext::batch
