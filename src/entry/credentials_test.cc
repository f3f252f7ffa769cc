/*
 * Checks the parsing of credentials on strings and their reading on real files. The parsing tests
 * run tables of good and bad text through parse_credentials. The reading tests share a fixture
 * that makes a temporary directory the working directory, where read_credentials looks for its
 * file, and goes back afterwards. Sample keys in the failing files contain "k3y", so a message can
 * be searched for leaked content.
 */
#include "entry/credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"

namespace subtext {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A text that must parse, with the values expected from its first two lines.
struct GoodFile {
  std::string text;
  std::string AK;
  std::string SK;
};

TEST(ParseCredentialsTest, TakesTheQuotedValueOfLinesOneAndTwo) {
  // Position decides, not the name before the quote: the row that starts with SK gives "secret" as
  // AK. Blanks inside the quotes are kept, and full-width quotes are ordinary characters of a
  // value.
  const std::vector<GoodFile> cases = {
      {"AK=\"k3y-a\"\nSK=\"k3y-s\"\n", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a\"\r\nSK=\"k3y-s\"\r\n", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a\"\rSK=\"k3y-s\"\r", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a\"\r\nSK=\"k3y-s\"\r", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a\"\nSK=\"k3y-s\"", "k3y-a", "k3y-s"},
      // A lone quote runs to the line end, which must never leave a CR in the value.
      {"AK=\"k3y-a\nSK=\"k3y-s\n", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a\r\nSK=\"k3y-s\r\n", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a\rSK=\"k3y-s\r", "k3y-a", "k3y-s"},
      {"AK=\"k3y-a  \nSK=\"k3y s \t\n", "k3y-a  ", "k3y s \t"},
      {"AK=\"\"\nSK=\"\"\n", "", ""},
      {"\"\"\n\"", "", ""},
      {"AK=\"a\"b\"c\"\nSK=\"d\"e\"\n", "a", "d"},
      {"AK = \" a b \" trailing\nSK = \"  s  \" ;\n", " a b ", "  s  "},
      {"随便什么:\"a\"\n\"s\"ignored\n", "a", "s"},
      {"AK=\"a\"\nSK=\"s\"\nno quote here\nthird=\"x\"\n\n", "a", "s"},
      {"SK=\"secret\"\nAK=\"api\"\n", "secret", "api"},
      {"AK=\"中文\"\nSK=\"＂全角＂\"\n", "中文", "＂全角＂"},
  };
  for (const GoodFile& c : cases) {
    // PrintToString writes CR and LF as escapes, so rows that differ only in line breaks can be
    // told apart in a failure.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const Credentials credentials = parse_credentials(c.text);
    EXPECT_EQ(credentials.AK, c.AK);
    EXPECT_EQ(credentials.SK, c.SK);
  }
}

// A text that must be refused, with the part of the message that tells which line was at fault.
struct BadFile {
  std::string text;
  std::string message_part;
};

TEST(ParseCredentialsTest, FailsWithoutAQuotedValueOnEitherLine) {
  const std::vector<BadFile> cases = {
      {"", "line 1"},
      {"AK=k3y-a\nSK=\"k3y-s\"\n", "line 1"},
      {"\nAK=\"k3y-a\"\nSK=\"k3y-s\"\n", "line 1"},
      {"AK=“k3y-a”\nSK=“k3y-s”\n", "line 1"},
      {"AK=＂k3y-a＂\nSK=＂k3y-s＂\n", "line 1"},
      {"AK=\"k3y-a\"", "only one line"},
      {"AK=\"k3y-a", "only one line"},
      {"AK=\"k3y-a\"\n", "line 2"},
      {"AK=\"k3y-a\"\r\n", "line 2"},
      {"AK=\"k3y-a\"\n\nSK=\"k3y-s\"\n", "line 2"},
      {"AK=\"k3y-a\"\r\rSK=\"k3y-s\"\r", "line 2"},
      {"AK=\"k3y-a\"\nSK=k3y-s\n", "line 2"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    try {
      parse_credentials(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(contains(message, c.message_part)) << message;
      EXPECT_TRUE(contains(message, "百度ak和sk.txt")) << message;
      EXPECT_FALSE(contains(message, "k3y")) << message;
      EXPECT_FALSE(contains(message, "\n")) << message;
    }
  }
}

// Runs each test in a fresh directory of its own, since the file name is fixed and relative.
class ReadCredentialsTest : public ::testing::Test {
 protected:
  // The old directory is saved first, since TearDown has to return to it. mkdtemp replaces the
  // XXXXXX inside `pattern`, so dir_ can be taken from it only after that call.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
    std::string pattern = (std::filesystem::temp_directory_path() / "credentials-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }

  // Leaves the directory before deleting it, so the process does not stay in one that is gone,
  // where the next getcwd would fail.
  void TearDown() override {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    std::filesystem::remove_all(dir_);
  }

  // Binary mode keeps CR and LF as given. The unnamed stream closes at the end of the statement,
  // so the bytes are in the file before it is read.
  static void write_file(const std::string& bytes) {
    std::ofstream(kCredentialsFile, std::ios::binary) << bytes;
  }

  // Expects read_credentials to fail with `message_part` and to have written nothing.
  static void expect_failure(const std::string& message_part) {
    // Declared outside the try block, so that what was written can still be checked after the
    // exception.
    std::ostringstream out;
    try {
      read_credentials(out);
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(contains(message, message_part)) << message;
      EXPECT_FALSE(contains(message, "k3y")) << message;
    }
    EXPECT_EQ(out.str(), "");
  }

 private:
  std::string previous_;
  std::string dir_;
};

TEST_F(ReadCredentialsTest, ReadsTheFileAndConfirmsWithTheApiKeyOnly) {
  write_file("AK = \"k3y-api\"\r\nSK = \"k3y-secret\"\r\n");
  std::ostringstream out;
  const Credentials credentials = read_credentials(out);
  EXPECT_EQ(credentials.AK, "k3y-api");
  EXPECT_EQ(credentials.SK, "k3y-secret");
  EXPECT_EQ(out.str(), "百度ak和sk k3y-api\n");
  // The sample secret key contains "secret", so this search would find it if it were shown.
  EXPECT_FALSE(contains(out.str(), "secret"));
}

// An empty pair of quotes is a valid value; the confirmation then ends with the space that would
// come before the key.
TEST_F(ReadCredentialsTest, EmptyApiKeyStillConfirms) {
  write_file("\"\"\n\"k3y-secret\"");
  std::ostringstream out;
  read_credentials(out);
  EXPECT_EQ(out.str(), "百度ak和sk \n");
}

TEST_F(ReadCredentialsTest, MissingFileFails) {
  // The reason is taken from strerror, so the expected message follows the system's own wording.
  expect_failure(std::string("cannot read the credentials file 百度ak和sk.txt in the working "
                             "directory: ") +
                 std::strerror(ENOENT));
}

TEST_F(ReadCredentialsTest, DirectoryOfThatNameFails) {
  ASSERT_TRUE(std::filesystem::create_directory(kCredentialsFile));
  expect_failure(std::string("cannot read the credentials file 百度ak和sk.txt in the working "
                             "directory: ") +
                 std::strerror(EISDIR));
}

TEST_F(ReadCredentialsTest, WhatIsNotASmallRegularFileFailsAtOnce) {
  const std::string prefix =
      "cannot read the credentials file 百度ak和sk.txt in the working directory: ";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string failure;
  };
  // The oversized text has valid keys, 18 bytes of them before 65536 spaces, so its size is the
  // only reason to refuse it.
  const Case cases[] = {
      {"FIFO without a writer", [] { ASSERT_EQ(mkfifo(kCredentialsFile, 0644), 0); },
       "it is not a regular file"},
      {"endless device", [] { ASSERT_EQ(symlink("/dev/zero", kCredentialsFile), 0); },
       "it is not a regular file"},
      {"over 64 KiB", [] { write_file("AK=\"k3y\"\nSK=\"k3y\"\n" + std::string(64 * 1024, ' ')); },
       "it is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    // The cases share one fixed name, so what the case before made must go first. Removing the
    // symbolic link leaves /dev/zero alone, and on the first pass there is nothing to remove,
    // which is no error.
    std::filesystem::remove(kCredentialsFile);
    c.make();
    SCOPED_TRACE(c.what);
    expect_failure(prefix + c.failure);
  }

  std::filesystem::remove(kCredentialsFile);
  // A file of exactly 65536 bytes is still read: the keys take 29 bytes and 65507 spaces fill the
  // rest, as a third line that the parser ignores.
  const std::string keys = "AK=\"k3y-api\"\nSK=\"k3y-secret\"\n";
  write_file(keys + std::string(64 * 1024 - keys.size(), ' '));
  std::ostringstream out;
  EXPECT_EQ(read_credentials(out).SK, "k3y-secret");
}

TEST_F(ReadCredentialsTest, UndecodableBytesFail) {
  // GBK bytes, which the UTF-8 of the test process cannot decode.
  write_file("AK=\"\xCF\xC2k3y\"\nSK=\"k3y\"\n");
  // 0xCF opens a two-byte UTF-8 sequence, but 0xC2 is not a continuation byte, so decoding stops
  // there, before a line is parsed.
  expect_failure("credentials file 百度ak和sk.txt is not valid UTF-8");
}

TEST_F(ReadCredentialsTest, MalformedFileFailsWithoutShowingContent) {
  write_file("AK=\"k3y-api\"\n");
  expect_failure("line 2");
}

}  // namespace
}  // namespace subtext
