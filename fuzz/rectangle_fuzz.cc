/*
 * Gives the input to parse_rectangle as a region answer and checks what comes back: the whole
 * frame, a list of numbers, or a subtext::Error with a message. An exception of another type is
 * not caught, so it ends the run as a failure too.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "common/error.h"
#include "entry/dialogue.h"
#include "run/run_settings.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "region answer: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  subtext::Rectangle rectangle;
  try {
    rectangle = subtext::parse_rectangle(input);
  } catch (const subtext::Error& e) {
    if (input.empty() || input == "0") fail("the default or whole-frame answer refused", input);
    if (std::string(e.what()).empty()) fail("empty error message", input);
    return 0;
  }

  const bool whole_frame = std::holds_alternative<subtext::WholeFrame>(rectangle);
  // This holds both ways: "0" must give the whole frame, and a near miss such as "00" must not.
  if (whole_frame != (input == "0"))
    fail("whole frame given for an answer other than \"0\"", input);
  if (whole_frame) return 0;

  const auto& numbers = std::get<std::vector<int64_t>>(rectangle);
  if (input.empty()) {
    if (numbers != std::vector<int64_t>{36, 292, 598, 330}) fail("not the default region", input);
    return 0;
  }
  const auto commas = static_cast<size_t>(std::count(input.begin(), input.end(), ','));
  // An accepted "1,2,3" has two commas and so must give three numbers. Their count need not be
  // four here.
  if (numbers.size() != commas + 1) fail("number count is not the comma count plus one", input);
  return 0;
}
