#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace subtext {

// Reads a console answer (UTF-8) as an integer: Unicode white space around it, an optional
// ASCII sign right before the digits, one or more Unicode decimal digits (full-width ones
// included) with single underscores allowed between two digits. Values beyond the int64_t
// range are held at its nearest end. Returns nothing when the text breaks the rule.
std::optional<int64_t> parse_integer(const std::string& utf8);

}  // namespace subtext
