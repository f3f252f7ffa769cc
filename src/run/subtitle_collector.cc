#include "run/subtitle_collector.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/file_bytes.h"
#include "common/text_encoding.h"

namespace subtext {

const char kTranscriptFile[] = "test.txt";

namespace {

void echo(std::ostream& console, const std::string& line) {
  console << to_native(line, "a recognised subtitle") << '\n';
  console.flush();
}

}  // namespace

void SubtitleCollector::collect_text(const std::optional<RecognitionResult>& jstext,
                                     RunMode mode) {
  now_text_.clear();
  const auto lines = words_of_reply(jstext);
  if (!lines || lines->empty()) return;
  try {
    if (mode == RunMode::region) {
      if (!lines->front()) return;
      now_text_ = *lines->front();
      if (now_text_ != last_text_) {
        text_ += now_text_ + "\n";
        echo(console_, now_text_);
      }
    } else {
      for (const std::optional<std::string>& words : *lines) {
        if (!words) return;
        now_text_ += *words + "\n";
      }
      if (now_text_ != last_text_) {
        text_ += now_text_ + "\n";
        for (const std::optional<std::string>& words : *lines) echo(console_, *words);
      }
    }
  } catch (const Error&) {
    // A subtitle the console cannot show is dropped from the echo only; the frame is
    // treated as failed, so last_text stays the reference.
    return;
  }
  last_text_ = now_text_;
}

void SubtitleCollector::save_text(const std::string& path) const {
  std::string content;
  for (char ch : to_native(text_, "the transcript")) {
    if (ch == '\n') {
      content += native_line_break();
    } else {
      content += ch;
    }
  }

  // An existing transcript keeps its permissions; a new one gets those of any new file.
  struct stat existing;
  mode_t mode = 0;
  if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  // Written beside the target and renamed over it, so a failed write never replaces a good
  // earlier transcript with a partial one.
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  auto fail = [&](const char* step, const std::string& reason) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    throw Error(std::string("cannot write the transcript ") + path + " (" + step + "): " + reason);
  };
  if (fd < 0) {
    // A directory the user may not create files in can still hold a writable transcript,
    // which is then rewritten in place.
    std::string why;
    if (write_file_bytes(path, content, &why)) return;
    throw Error("cannot write the transcript " + path + ": " + why);
  }
  auto fail_errno = [&](const char* step) { fail(step, std::strerror(errno)); };
  if (fchmod(fd, mode) != 0) fail_errno("permissions");
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("write");
    if (n == 0) fail("write", "nothing could be written");
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) fail_errno("sync");
  if (close(fd) != 0) {
    fd = -1;
    fail_errno("close");
  }
  fd = -1;
  if (rename(temp.c_str(), path.c_str()) != 0) fail_errno("replace");
}

}  // namespace subtext
