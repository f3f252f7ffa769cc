#include "common/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace subtext {

// stdio rather than a stream: a directory opens fine on Linux and then fails the read with
// EISDIR, where a stream buffer would throw a library exception instead.
std::optional<std::string> read_file_bytes(const std::string& path) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.append(buffer, count);
  }
  if (std::ferror(file.get())) {
    const int reason = errno;
    file.reset();
    errno = reason;  // closing must not hide why the read failed
    return std::nullopt;
  }
  return bytes;
}

}  // namespace subtext
