#pragma once

#include <string>

namespace subtext {

// The encodings of the OCR wire: form values in URLs and bodies, and pictures in Base64.

// Percent-encodes text for a URL query or form value: RFC 3986 unreserved characters stay,
// every other byte becomes %XX with upper-case hexadecimal digits.
std::string url_escape(const std::string& text);

// Undoes percent escapes into `out`, and with `plus_is_space` turns '+' into a space as form
// bodies do. False when an escape is malformed.
bool url_unescape(const std::string& text, bool plus_is_space, std::string& out);

// The value of form field `name` in an application/x-www-form-urlencoded body, decoded into
// `value`. False when the field is missing or badly escaped.
bool form_value(const std::string& body, const std::string& name, std::string& value);

// RFC 4648 Base64, standard alphabet, '=' padding, no line breaks.
std::string base64_encode(const std::string& bytes);

// Strict RFC 4648 Base64 decoding (standard alphabet, '=' padding) into `bytes`; false on any
// other character, on a bad length or on misplaced padding.
bool base64_decode(const std::string& text, std::string& bytes);

}  // namespace subtext
