#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace subtext {

// Reads the regular file at `path` whole as raw bytes. Returns nothing when it cannot be
// opened or read, is not a regular file (a directory, or a FIFO or device that could block or
// never end), or holds more than `max_bytes`; `why`, when given, then says which in a few
// words (the system's reason where there is one).
std::optional<std::string> read_file_bytes(const std::string& path, std::string* why = nullptr,
                                           size_t max_bytes = SIZE_MAX);

// Creates or empties the file at `path` and writes `bytes` to it. Returns false when that
// fails, with `why`, when given, holding the system's reason. A FIFO of that name without a
// reader fails rather than blocks.
bool write_file_bytes(const std::string& path, std::string_view bytes, std::string* why = nullptr);

// Whether `path` names a regular file (links followed).
bool is_regular_file(const std::string& path);

// Whether anything is at `path` (links followed).
bool path_exists(const std::string& path);

// Writes `content` to a new file beside `path` and renames it over `path`, so the file is
// there whole or not at all. A file replaced keeps its mode; a new one gets 0644 less the
// umask, as a file open() makes. When `path` is a symbolic link, the file it leads to is
// written so, and the link stays. Throws Error naming `path` and the
// system's reason when any step fails, and then leaves nothing of the new file behind.
void write_whole_file(const std::string& path, std::string_view content);

}  // namespace subtext
