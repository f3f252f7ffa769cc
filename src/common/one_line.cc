#include "common/one_line.h"

namespace subtext {

std::string one_line(const std::string& text, size_t max_bytes) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (line.size() >= max_bytes && (ch & 0xC0) != 0x80) {
      line += "...";
      return line;
    }
    if (ch < 0x20 || ch == 0x7F) {
      line += ' ';
    } else if (ch == 0xC2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // U+0080 to U+009F are two bytes in UTF-8: C2 80 to C2 9F.
      line += ' ';
      ++i;
    } else {
      line += static_cast<char>(ch);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace subtext
