#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "endpoints.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "service query: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Kept apart from the service on purpose: an independent reading of a request target's query.
// Fields end at '&' or '?', a field without '=' or with a bad escape is left out, '+' stays
// as it is, and the first of a repeated name wins.
std::map<std::string, std::string> reference_fields(const std::string& target) {
  std::map<std::string, std::string> fields;
  const size_t question = target.find('?');
  if (question == std::string::npos) return fields;
  std::string name, value;
  bool in_value = false, bad = false;
  auto finish = [&] {
    if (in_value && !bad && fields.count(name) == 0) fields[name] = value;
    name.clear();
    value.clear();
    in_value = bad = false;
  };
  for (size_t i = question + 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == '&' || c == '?') {
      finish();
    } else if (!in_value) {
      if (c == '=') {
        in_value = true;
      } else {
        name += c;
      }
    } else if (c != '%') {
      value += c;
    } else {
      const int high = i + 1 < target.size() ? hex_digit(target[i + 1]) : -1;
      const int low = i + 2 < target.size() ? hex_digit(target[i + 2]) : -1;
      if (high < 0 || low < 0) {
        bad = true;
      } else {
        value += static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
  }
  finish();
  return fields;
}

}  // namespace

// The input is a request target as a client sends it, after the path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string target = "/rest/2.0/ocr/v1/general_basic" + input;
  const std::string path = subtext::local_ocr::path_of(target);
  if (target.compare(0, path.size(), path) != 0 ||
      (path.size() < target.size() && target[path.size()] != '?') ||
      path.find('?') != std::string::npos) {
    fail("the path is not what comes before the query", input);
  }
  if (subtext::local_ocr::query_fields(target) != reference_fields(target)) {
    fail("fields differ from the reference", input);
  }
  return 0;
}
