#pragma once

#include <string>

namespace subtext::testing {

// A fresh directory under the system's temp directory, removed with its content on
// destruction. With `enter`, the process works in it until destruction, so the program's
// fixed relative file names ("1.png", "test.txt", ...) land there.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string previous_cwd_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

}  // namespace subtext::testing
