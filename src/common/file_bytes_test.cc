#include "common/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace subtext {
namespace {

using testing::read_file;
using testing::TempDir;

bool is_link(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A symbolic link is written through, as editors write it: the link stays and leads to the
// new text, whether its file existed or not, and through a chain of links.
TEST(WriteWholeFile, WritesThroughSymbolicLinks) {
  TempDir dir;
  write_whole_file(dir.file("real.srt"), "old");
  ASSERT_EQ(symlink("real.srt", dir.file("link.srt").c_str()), 0);
  ASSERT_EQ(symlink("link.srt", dir.file("chain.srt").c_str()), 0);
  ASSERT_EQ(symlink("missing.srt", dir.file("dangling.srt").c_str()), 0);
  struct Case {
    const char* written;
    const char* link;
    const char* target;
  };
  const Case cases[] = {{"link.srt", "link.srt", "real.srt"},
                        {"chain.srt", "chain.srt", "real.srt"},
                        {"dangling.srt", "dangling.srt", "missing.srt"}};
  for (const Case& c : cases) {
    write_whole_file(dir.file(c.written), std::string("new ") + c.written);
    EXPECT_TRUE(is_link(dir.file(c.link))) << c.written;
    EXPECT_EQ(read_file(dir.file(c.target)), std::string("new ") + c.written);
  }
}

}  // namespace
}  // namespace subtext
