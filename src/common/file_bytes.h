#pragma once

#include <optional>
#include <string>

namespace subtext {

// Reads the file at `path` whole as raw bytes. Returns nothing when it cannot be opened or
// read, a directory of that name included; errno then says why.
std::optional<std::string> read_file_bytes(const std::string& path);

}  // namespace subtext
