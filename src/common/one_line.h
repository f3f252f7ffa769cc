#pragma once

#include <cstddef>
#include <string>

namespace subtext {

// `text` made fit to stand inside a one-line message: every control character (C0, DEL and
// the C1 range U+0080 to U+009F) becomes a space, trailing spaces are dropped, and text
// beyond `max_bytes` bytes is cut at a character boundary and marked with "...". Bytes that
// are not UTF-8 pass through unchanged.
std::string one_line(const std::string& text, size_t max_bytes = std::string::npos);

}  // namespace subtext
