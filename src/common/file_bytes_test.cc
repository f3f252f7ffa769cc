#include "common/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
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

// One rule for every file written whole: a new file gets 0644 less the umask, a file replaced
// keeps its mode, and so does the file a link leads to.
TEST(WriteWholeFile, NewFilesFollowTheUmaskAndOldOnesKeepTheirMode) {
  struct Case {
    const char* name;
    mode_t umask;
    int existing;  // the mode of the file there before; -1: none
    bool through_link;
    mode_t expected;
  };
  const Case cases[] = {
      {"new, umask 022", 022, -1, false, 0644},
      {"new, umask 077", 077, -1, false, 0600},
      {"new, umask 002", 002, -1, false, 0644},
      {"new, umask 027", 027, -1, false, 0640},
      {"kept 0600", 022, 0600, false, 0600},
      {"kept 0664", 077, 0664, false, 0664},
      {"kept 0755", 022, 0755, false, 0755},
      {"kept through a link", 022, 0640, true, 0640},
      {"new through a dangling link", 077, -1, true, 0600},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string file = dir.file(std::string(c.name) + ".srt");
    const std::string written = c.through_link ? dir.file(std::string(c.name) + ".link") : file;
    if (c.through_link) ASSERT_EQ(symlink(file.c_str(), written.c_str()), 0) << c.name;
    if (c.existing >= 0) {
      write_whole_file(file, "old");
      ASSERT_EQ(chmod(file.c_str(), static_cast<mode_t>(c.existing)), 0) << c.name;
    }
    const mode_t was = umask(c.umask);
    write_whole_file(written, "new");
    umask(was);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
    EXPECT_EQ(read_file(file), "new") << c.name;
    EXPECT_EQ(is_link(written), c.through_link) << c.name;
  }
  // Nothing is left beside the files.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, std::size(cases) + 2);
}

}  // namespace
}  // namespace subtext
