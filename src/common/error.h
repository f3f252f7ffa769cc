#pragma once

#include <stdexcept>
#include <string>

namespace subtext {

// The one error type of the program: thrown where a run has to stop, caught once by main(),
// which prints what() as a one-line report. Messages never hold a key or the access token.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace subtext
