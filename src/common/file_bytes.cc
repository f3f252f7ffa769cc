#include "common/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/error.h"

namespace subtext {
namespace {

// Closes the descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now, so that an error of the close itself can be seen.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool fail(std::string* why, const std::string& reason) {
  if (why != nullptr) *why = reason;
  return false;
}

std::nullopt_t refuse(std::string* why, const std::string& reason) {
  fail(why, reason);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> read_file_bytes(const std::string& path, std::string* why,
                                           size_t max_bytes) {
  // Opening a FIFO for reading would wait for a writer; without blocking it opens at once and
  // is then turned away as not a regular file.
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return refuse(why, std::strerror(errno));
  struct stat status;
  if (fstat(file.get(), &status) != 0) return refuse(why, std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return refuse(why, std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) return refuse(why, "it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<uintmax_t>(status.st_size) > max_bytes) {
    return refuse(why, too_large);
  }

  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(why, std::strerror(errno));
    if (n == 0) return bytes;
    // The file may have grown since it was measured.
    if (static_cast<size_t>(n) > max_bytes - bytes.size()) {
      return refuse(why, too_large);
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool write_file_bytes(const std::string& path, std::string_view bytes, std::string* why) {
  Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(why, std::strerror(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(why, std::strerror(errno));
    if (n == 0) return fail(why, "nothing could be written");
    written += static_cast<size_t>(n);
  }
  if (!file.close()) return fail(why, std::strerror(errno));
  return true;
}

namespace {

// The file a chain of symbolic links at `path` leads to (whether it exists or not), or `path`
// itself when it is no link.
std::string link_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path at = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) break;
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  return at.string();
}

}  // namespace

void write_whole_file(const std::string& path, std::string_view content) {
  // Through a symbolic link, as editors write: the file it leads to is replaced, the link stays.
  const std::string target = link_target(path);
  const std::string refused = "cannot write " + path + ": ";
  // The new file is made with open()'s mode, so that the umask applies as to any new file; it
  // takes the mode of the file it replaces, if there is one.
  struct stat replaced {};
  const bool replacing = stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".part%08x", static_cast<unsigned>(random()));
    temp = target + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) throw Error(refused + std::strerror(errno));
  }
  if (fd < 0) throw Error(refused + std::strerror(EEXIST));
  size_t done = 0;
  bool ok = true;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  int saved = errno;
  if (ok && replacing && fchmod(fd, replaced.st_mode & 07777) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (!ok) saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw Error(refused + std::strerror(saved));
  }
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace subtext
