#include "entry/integer_rule.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>
#include <vector>

namespace subtext {
namespace {

// Decodes the whole text up front so the rule below works on code points; ill-formed bytes
// give nothing, since no reading of them could be a number.
std::optional<std::vector<UChar32>> code_points(const std::string& utf8) {
  if (utf8.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::vector<UChar32> out;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool is_digit(UChar32 c) { return u_charType(c) == U_DECIMAL_DIGIT_NUMBER; }

}  // namespace

std::optional<int64_t> parse_integer(const std::string& utf8) {
  const auto points = code_points(utf8);
  if (!points) return std::nullopt;
  const std::vector<UChar32>& text = *points;
  size_t i = 0;
  while (i < text.size() && u_isUWhiteSpace(text[i])) ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || !is_digit(text[i])) return std::nullopt;

  // The magnitude is gathered unsigned so that INT64_MIN, one beyond INT64_MAX, is reachable.
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  while (i < text.size()) {
    if (text[i] == '_') {
      if (i + 1 == text.size() || !is_digit(text[i + 1])) return std::nullopt;
      ++i;
    } else if (!is_digit(text[i])) {
      break;
    }
    const auto digit = static_cast<uint64_t>(u_charDigitValue(text[i]));
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    ++i;
  }

  while (i < text.size() && u_isUWhiteSpace(text[i])) ++i;
  if (i != text.size()) return std::nullopt;

  if (!negative) return static_cast<int64_t>(magnitude);
  if (magnitude == limit) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

}  // namespace subtext
