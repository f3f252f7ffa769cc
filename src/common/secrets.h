#pragma once

#include <cstddef>
#include <string>

namespace subtext {

// Bytes as lower-case hex, two digits a byte.
std::string hex_of(const unsigned char* bytes, size_t size);

// `bytes` random bytes from the system's generator, as hex. Throws Error when it has none.
std::string random_hex(size_t bytes);

// Whether `given` equals `secret`, in a time that shows neither where they differ nor their
// lengths; an empty secret matches nothing.
bool same_secret(const std::string& given, const std::string& secret);

}  // namespace subtext
