/*
 * Feeds hand-built replies to a SubtitleCollector and compares the transcript, the console echo
 * and the reference text, then checks on real files how save_text() creates, replaces or rewrites
 * a transcript. The saving tests work in temporary directories. File and directory permissions
 * decide there whether a new file can be renamed over the target or the old one must be rewritten
 * in place. Since root is not bound by them, the last test saves from a child process that has
 * given up root.
 */
#include "run/subtitle_collector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "common/error.h"
#include "testing/temp_dir.h"

namespace subtext {
namespace {

using nlohmann::json;
using Reply = std::optional<RecognitionResult>;

Reply lines(std::vector<std::string> words) {
  // Starts as an array so that `lines({})` yields an empty `words_result`; a default json value
  // would be null. That reply has no lines, while kNothing is no reply at all.
  json result = json::array();
  for (auto& w : words) result.push_back({{"words", w}});
  return json{{"log_id", 7}, {"words_result_num", words.size()}, {"words_result", result}};
}

const Reply kNothing = std::nullopt;

// The two expected texts differ in whole-frame mode, where the transcript gets an extra line break
// after each block and the echo does not: L1 and L2 give "L1\nL2\n\n" in `transcript` and
// "L1\nL2\n" in `console`.
struct CollectCase {
  const char* name;
  RunMode mode;
  std::vector<Reply> replies;
  std::string transcript;
  std::string console;
};

TEST(SubtitleCollector, CollectsEachNewTextOnce) {
  // The reference text starts empty. In region mode an empty first line equals it and adds
  // nothing; in whole-frame mode the same reply forms the block "\n", which differs and is added
  // as "\n\n".
  const CollectCase cases[] = {
      {"repeats collapse, a return is new", RunMode::region,
       {lines({"S1"}), lines({"S1"}), lines({"S2"}), lines({"S2"}), lines({"S1"})},
       "S1\nS2\nS1\n", "S1\nS2\nS1\n"},
      {"a gap keeps the last text as reference", RunMode::region,
       {lines({"S1"}), lines({}), kNothing, lines({"S1"})}, "S1\n", "S1\n"},
      {"nothing between two subtitles", RunMode::region,
       {lines({"S1"}), kNothing, lines({"S2"})}, "S1\nS2\n", "S1\nS2\n"},
      {"only the first line counts", RunMode::region, {lines({"L1", "L2"})}, "L1\n", "L1\n"},
      {"exact comparison", RunMode::region,
       {lines({"Hello"}), lines({"hello"}), lines({"hello "}), lines({"你好"}), lines({"你好!"})},
       "Hello\nhello\nhello \n你好\n你好!\n", "Hello\nhello\nhello \n你好\n你好!\n"},
      {"empty first text equals the start", RunMode::region, {lines({""})}, "", ""},
      {"empty text after a subtitle is a line", RunMode::region,
       {lines({"S1"}), lines({""})}, "S1\n\n", "S1\n\n"},
      {"block once", RunMode::whole_frame,
       {lines({"L1", "L2"}), lines({"L1", "L2"})}, "L1\nL2\n\n", "L1\nL2\n"},
      {"a longer block is new", RunMode::whole_frame,
       {lines({"L1", "L2"}), lines({"L1", "L2", "L3"})}, "L1\nL2\n\nL1\nL2\nL3\n\n",
       "L1\nL2\nL1\nL2\nL3\n"},
      {"order matters", RunMode::whole_frame,
       {lines({"L1", "L2"}), lines({"L2", "L1"})}, "L1\nL2\n\nL2\nL1\n\n", "L1\nL2\nL2\nL1\n"},
      {"an empty frame keeps the reference", RunMode::whole_frame,
       {lines({"L1", "L2"}), lines({}), kNothing, lines({"L1", "L2"})}, "L1\nL2\n\n",
       "L1\nL2\n"},
      {"single line block", RunMode::whole_frame, {lines({"L1"})}, "L1\n\n", "L1\n"},
      {"block of an empty line", RunMode::whole_frame, {lines({""})}, "\n\n", "\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream console;
    // A new collector for each case, so that no reference text carries over from the one before.
    SubtitleCollector collector(console);
    for (const auto& reply : c.replies) collector.collect_text(reply, c.mode);
    EXPECT_EQ(collector.text(), c.transcript) << c.name;
    EXPECT_EQ(console.str(), c.console) << c.name;
  }
}

TEST(SubtitleCollector, PassesOverRepliesWithoutUsableText) {
  // The entries break the expected shape at different depths: no reply, no object, no
  // `words_result`, one that is not an array, and array entries that are no object or have no
  // string under `words`.
  const Reply unusable[] = {
      kNothing,
      json("words_result"),
      json::array({json{{"words", "X"}}}),
      json{{"error_code", 18}, {"error_msg", "Open api qps request limit reached"}},
      json{{"words_result", json{{"words", "X"}}}},
      json{{"words_result", "X"}},
      json{{"words_result", json::array({json{{"text", "X"}}})}},
      json{{"words_result", json::array({json{{"words", 5}}})}},
      json{{"words_result", json::array({json{{"words", nullptr}}})}},
      json{{"words_result", json::array({json("X")})}},
  };
  for (RunMode mode : {RunMode::region, RunMode::whole_frame}) {
    for (const auto& reply : unusable) {
      std::ostringstream console;
      SubtitleCollector collector(console);
      // The unusable reply stands between two equal ones. A single "S1" on the console shows that
      // it added nothing and also left the reference alone; had it cleared that, the second S1
      // would count as new.
      collector.collect_text(lines({"S1"}), mode);
      collector.collect_text(reply, mode);
      collector.collect_text(lines({"S1"}), mode);
      EXPECT_EQ(console.str(), "S1\n") << (reply ? reply->dump() : "nothing");
      // A whole-frame block keeps the line break after each of its lines, the last included.
      EXPECT_EQ(collector.last_text(), mode == RunMode::region ? "S1" : "S1\n");
    }
  }
}

TEST(SubtitleCollector, OneBadEntryDropsTheWholeFrameButOnlyTheFirstCountsInRegionMode) {
  const Reply reply = json{{"words_result", json::array({json{{"words", "L1"}}, json{{"x", 1}}})}};
  std::ostringstream region_console, whole_console;
  SubtitleCollector region(region_console), whole(whole_console);
  // Region mode looks at the front entry alone. Whole-frame mode has already put L1 into its
  // working text when it meets the bad entry, but returns before the transcript or the reference
  // is touched.
  region.collect_text(reply, RunMode::region);
  whole.collect_text(reply, RunMode::whole_frame);
  EXPECT_EQ(region.text(), "L1\n");
  EXPECT_EQ(whole.text(), "");
  EXPECT_EQ(whole_console.str(), "");
}

TEST(SaveText, WritesTheTranscriptAndReplacesAnEarlierFile) {
  testing::TempDir dir;
  const std::string path = dir.file("test.txt");
  // Longer than the new text (30 bytes against 20), so leftovers would show if the old content
  // were merely written over.
  testing::write_file(path, "an earlier, longer transcript\n");
  std::ostringstream console;
  SubtitleCollector collector(console);
  collector.collect_text(lines({"第一句"}), RunMode::region);
  collector.collect_text(lines({"第二句"}), RunMode::region);
  collector.save_text(path);
  EXPECT_EQ(testing::read_file(path), "第一句\n第二句\n");
}

TEST(SaveText, AnEmptyRunWritesAnEmptyFile) {
  testing::TempDir dir;
  const std::string path = dir.file("test.txt");
  testing::write_file(path, "old");
  std::ostringstream console;
  // Without any collect_text() call there are no bytes to write, and the empty temporary file is
  // renamed over "old".
  SubtitleCollector(console).save_text(path);
  EXPECT_EQ(testing::read_file(path), "");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // mkstemp() creates its file with mode 0600; the group can read the result because save_text()
  // sets the earlier file's mode on it before the rename.
  EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "the transcript must be readable like any new file";
}

TEST(SaveText, AFailedWriteLeavesTheEarlierFileAndReportsIt) {
  testing::TempDir dir;
  std::ostringstream console;
  SubtitleCollector collector(console);
  collector.collect_text(lines({"S1"}), RunMode::region);

  // A directory in the transcript's place cannot be replaced by a file.
  const std::string blocked = dir.file("blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  // The temporary file beside the directory can be written in full; it is the final rename that
  // fails, and the temporary file is then removed.
  EXPECT_THROW(collector.save_text(blocked), Error);

  // The parent directory does not exist, so neither the temporary file nor the in-place rewrite
  // can be opened.
  EXPECT_THROW(collector.save_text(dir.file("missing/test.txt")), Error);
}

TEST(SaveText, AnEarlierTranscriptKeepsItsPermissions) {
  testing::TempDir dir;
  const std::string path = dir.file("test.txt");
  std::ostringstream console;
  SubtitleCollector collector(console);
  collector.collect_text(lines({"S1"}), RunMode::region);
  // Even 0444 is replaced, since a rename needs write permission on the directory and not on the
  // file. It stands last, so no later round has to write into a file left read-only.
  for (const mode_t mode : {0600, 0640, 0604, 0660, 0444}) {
    testing::write_file(path, "earlier\n");
    // chmod() sets the exact bits; a mode given when creating a file would be narrowed by the
    // umask.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    collector.save_text(path);
    EXPECT_EQ(testing::read_file(path), "S1\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

// Runs `write` as a user who cannot ignore permissions: in a child process that gives up root
// first when the tests run as root. What `write` returned there, or nothing when root cannot
// become such a user who reaches `dir` here (a container without one, a private temp dir).
std::optional<bool> as_ordinary_user(const std::string& dir, const std::function<bool()>& write) {
  // Permissions already bind this user, so no child process is needed.
  if (geteuid() != 0) return write();
  const pid_t pid = fork();
  if (pid == 0) {
    const uid_t nobody = 65534;
    // The group goes first, because a process that has given up root may no longer change it.
    // Status 2 means that the test cannot be made here, which keeps it apart from 0 (written) and
    // 1 (refused).
    if (setgid(nobody) != 0 || setuid(nobody) != 0 || access(dir.c_str(), X_OK) != 0) _exit(2);
    // _exit() ends the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test program.
    _exit(write() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

TEST(SaveText, InAReadOnlyDirectoryAWritableTranscriptIsRewrittenInPlace) {
  testing::TempDir dir;
  // The other user has to pass through this directory to reach `locked`.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string locked = dir.file("locked");
  const std::string path = locked + "/test.txt";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  std::ostringstream console;
  SubtitleCollector collector(console);
  collector.collect_text(lines({"第一句"}), RunMode::region);
  // Turns the exception into a bool, since a child process can hand back no more than its exit
  // status.
  auto save = [&] {
    try {
      collector.save_text(path);
      return true;
    } catch (const Error&) {
      return false;
    }
  };

  // The writable case uses 0666 because the writer may not own the file, in which case only the
  // bits for others apply to it.
  struct {
    const char* name;
    std::optional<mode_t> earlier_mode;  // none: no earlier transcript
    bool written;
  } cases[] = {
      {"writable", 0666, true},
      {"read-only", 0444, false},
      {"none", std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Opened to remove the last case's file and set up the next, then closed with 0555 so that
    // mkstemp() fails and save_text() must fall back to rewriting in place.
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
    unlink(path.c_str());
    if (c.earlier_mode) {
      testing::write_file(path, "an earlier, longer transcript\n");
      ASSERT_EQ(chmod(path.c_str(), *c.earlier_mode), 0);
    }
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    // As root, a child's copy of `collector` does the saving, and this process sees the outcome
    // through the file and the returned flag.
    const std::optional<bool> written = as_ordinary_user(locked, save);
    if (!written) {
      ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
      GTEST_SKIP() << "no user without root's powers can reach " << locked;
    }
    EXPECT_EQ(*written, c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(testing::read_file(path), "第一句\n") << c.name;
    } else if (c.earlier_mode) {
      EXPECT_EQ(testing::read_file(path), "an earlier, longer transcript\n") << c.name;
    } else {
      EXPECT_FALSE(testing::file_exists(path)) << c.name;
    }
    struct stat st;
    if (c.earlier_mode && stat(path.c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 07777, *c.earlier_mode) << c.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(locked)) {
      EXPECT_EQ(entry.path().filename(), "test.txt") << c.name << ": no temporary file is left";
    }
  }
  // Entries can be removed from the directory again only once it is writable.
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
}

}  // namespace
}  // namespace subtext
