/*
 * Holds parse_integer against an independent reading of the same text. An optional sign followed
 * by ASCII digits must be accepted, give the value std::from_chars gives or the nearest end of the
 * int64_t range, and read back alike once printed. For other text only one thing is asked: that
 * spaces around it change nothing.
 */
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "entry/integer_rule.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "integer rule: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

bool is_ascii_decimal(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // A sign alone and an empty text are no numbers, so whether they are accepted is left unchecked.
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// std::from_chars takes no '+', and the result only needs comparing within the int64_t range.
std::optional<int64_t> reference_value(const std::string& text) {
  const size_t skip = !text.empty() && text[0] == '+' ? 1 : 0;
  int64_t value = 0;
  const char* first = text.data() + skip;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  // The caller passes only text that is_ascii_decimal accepted, so an empty result here can only
  // mean that the value does not fit in int64_t.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::optional<int64_t> parsed = subtext::parse_integer(input);

  if (is_ascii_decimal(input)) {
    if (!parsed) fail("plain ASCII decimal rejected", input);
    const std::optional<int64_t> expected = reference_value(input);
    if (expected) {
      if (*parsed != *expected) fail("value differs from std::from_chars", input);
    } else {
      // For example, 9223372036854775808 must read as 9223372036854775807, and
      // -9223372036854775809 as -9223372036854775808.
      const bool negative = input[0] == '-';
      if (*parsed !=
          (negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max())) {
        fail("value beyond the range not held at its end", input);
      }
    }
    if (parsed != subtext::parse_integer(std::to_string(*parsed))) {
      fail("printed value does not read back alike", input);
    }
  }

  // Surrounding ASCII spaces must never change the reading of any text, readable or not.
  if (subtext::parse_integer(" " + input + "  ") != parsed) {
    fail("spaces around changed the reading", input);
  }
  return 0;
}
