#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace subtext::batch {

// "SIGINT", "SIGTERM" or "SIGHUP" (another number: "signal <n>").
std::string signal_name(int number);

// SIGINT, SIGTERM and SIGHUP as a batch run wants them: the first asks the run to stop at the
// next sample (requested() turns true, signal() tells which), the second ends the process at
// once with 128 + its number, after one line on stderr. Files are never left half-written:
// while the caller holds the lock of hold_exit(), a second signal waits for it.
//
// install() blocks the three signals in the calling thread, so it must be called before any
// other thread is started (threads inherit the mask), and waits for them on a thread of its
// own; since no handler runs inside the run's own code, the wait may take locks and write.
class StopSignals {
 public:
  // The one instance, installed on the first call.
  static StopSignals& install();

  const std::atomic<bool>& requested() const { return requested_; }
  int signal() const { return signal_.load(); }  // the first signal; 0 before any
  // 128 + the first signal: the exit status of an interrupted run.
  int exit_status() const { return 128 + signal(); }

  // Held around a write that must finish whole (a file and its rename).
  std::unique_lock<std::mutex> hold_exit() { return std::unique_lock<std::mutex>(exit_mutex_); }

 private:
  StopSignals() = default;
  void wait_for_signals();

  std::atomic<bool> requested_{false};
  std::atomic<int> signal_{0};
  std::mutex exit_mutex_;
};

}  // namespace subtext::batch
