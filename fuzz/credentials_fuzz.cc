#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "entry/credentials.h"
#include "run/run_settings.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "credentials: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// Shorter values are too likely to appear in the fixed wording by chance.
constexpr size_t kLeakCheckMinimum = 8;

struct Span {
  size_t begin;
  size_t length;
};

// Kept apart from the parser on purpose: an independent reading of where the values of lines
// one and two sit in the whole text, for each of them that holds a quote at all.
std::vector<Span> value_spans(const std::string& text) {
  std::vector<Span> spans;
  size_t line_start = 0;
  for (int line = 0; line < 2 && line_start <= text.size(); ++line) {
    size_t line_end = text.find_first_of("\r\n", line_start);
    if (line_end == std::string::npos) line_end = text.size();
    const size_t open = text.find('"', line_start);
    if (open < line_end) {
      size_t close = text.find('"', open + 1);
      if (close > line_end) close = line_end;
      spans.push_back({open + 1, close - open - 1});
    }
    if (line_end == text.size()) break;
    line_start = line_end + (text.compare(line_end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return spans;
}

bool has_forbidden(const std::string& value) {
  return value.find_first_of("\"\r\n") != std::string::npos;
}

std::optional<std::string> error_of(const std::string& text) {
  try {
    subtext::parse_credentials(text);
  } catch (const subtext::Error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::vector<Span> spans = value_spans(input);

  try {
    const subtext::Credentials credentials = subtext::parse_credentials(input);
    if (has_forbidden(credentials.AK) || has_forbidden(credentials.SK)) {
      fail("a value holds a quote or a line break", input);
    }
    if (spans.size() != 2 || credentials.AK != input.substr(spans[0].begin, spans[0].length) ||
        credentials.SK != input.substr(spans[1].begin, spans[1].length)) {
      fail("values differ from the quoted text of lines one and two", input);
    }
    return 0;
  } catch (const subtext::Error& e) {
    const std::string message = e.what();
    if (message.find_first_of("\r\n") != std::string::npos) fail("multi-line message", input);
    for (const Span& span : spans) {
      if (span.length < kLeakCheckMinimum) continue;
      const std::string value = input.substr(span.begin, span.length);
      if (message.find(value) == std::string::npos) continue;
      // The value may match the fixed wording by chance; it leaked only if the message
      // follows the value.
      std::string masked = input;
      masked.replace(span.begin, span.length, std::string(span.length, '#'));
      if (error_of(masked) != message) fail("error message holds a key", input);
    }
  }
  return 0;
}
