#pragma once

#include <map>
#include <string>
#include <vector>

namespace subtext::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `executable` without arguments in `cwd`, writes `input` to its standard input and
// closes it, and collects both output streams. `environment` replaces the child's
// environment. The child is killed after `timeout_s` seconds.
ProcessResult run_process(const std::string& executable, const std::string& cwd,
                          const std::string& input,
                          const std::map<std::string, std::string>& environment,
                          int timeout_s = 120);

// The same with `arguments` after the executable's name.
ProcessResult run_process(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::string& cwd, const std::string& input,
                          const std::map<std::string, std::string>& environment,
                          int timeout_s = 120);

// This process's environment as a map, for passing on with changes.
std::map<std::string, std::string> current_environment();

}  // namespace subtext::testing
