#include "pipeline/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace subtext::batch {
namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

std::string signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(number);
}

StopSignals& StopSignals::install() {
  static StopSignals* const instance = [] {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A closed terminal or SSH session closes stderr too; a write there must fail, not end the
    // process before the subtitles read so far are written.
    ::signal(SIGPIPE, SIG_IGN);
    auto* signals = new StopSignals();  // lives as long as the process and its waiting thread
    std::thread([signals] { signals->wait_for_signals(); }).detach();
    return signals;
  }();
  return *instance;
}

void StopSignals::wait_for_signals() {
  const sigset_t set = stop_set();
  for (;;) {
    int received = 0;
    if (sigwait(&set, &received) != 0) continue;
    if (!requested_.load()) {
      signal_ = received;
      requested_ = true;
      continue;
    }
    // The second signal: wait for a whole-file write under way, then end without unwinding,
    // so nothing else gets written.
    exit_mutex_.lock();
    const std::string line = "subtext-batch: " + signal_name(received) +
                             " again: stopped at once; --resume continues from the state file\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    _exit(128 + received);
  }
}

}  // namespace subtext::batch
