// The real subtext-batch interrupted by signals, resumed, rerun over a batch and run in shares
// as separate processes, on videos rendered at test time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch {
namespace {

namespace fs = std::filesystem;
using subtext::testing::file_exists;
using subtext::testing::read_file;
using subtext::testing::TempDir;
using testing::ShownLine;
using testing::VideoLook;

const std::vector<ShownLine> kLines = {
    {"今天的天气非常好", 0.30, 2.10}, {"今天的天气非常坏", 2.11, 3.90},
    {"明天早上八点见面", 3.91, 5.90}, {"时间过得真快", 6.50, 8.00},
    {"时间过得真快", 9.00, 10.50},
};

// subtext-batch started in the background, its output streams going to files.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd) : err_(cwd + "/err.txt") {
    std::vector<std::string> all = {BATCH_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = cwd + "/out.txt";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  void signal(int number) { kill(pid_, number); }
  bool running() {
    if (waited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      waited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !waited_;
  }
  // The exit status; 128 + the signal when a signal ended it.
  int wait() {
    if (!waited_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      waited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }
  std::string err() const { return read_file(err_); }

 private:
  std::string err_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
};

size_t lines_in(const std::string& path) {
  if (!file_exists(path)) return 0;
  const std::string text = read_file(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Waits, at most a minute, until `path` holds at least `count` whole lines or `child` ended.
bool wait_for_lines(const std::string& path, size_t count, Child& child) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (lines_in(path) >= count) return true;
    if (!child.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct SrtCue {
  long long start_ms, end_ms;
  std::string text;
};

// The cues of an SRT file to the millisecond, as written.
std::vector<SrtCue> srt_cues(const std::string& path) {
  static const std::regex cue(
      R"((\d+)\n(\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3})\n([^]*?)\n\n)");
  const std::string text = read_file(path);
  std::vector<SrtCue> cues;
  for (std::sregex_iterator it(text.begin(), text.end(), cue), end; it != end; ++it) {
    const std::smatch& m = *it;
    auto ms = [&](int i) {
      return ((std::stoll(m[i]) * 60 + std::stoll(m[i + 1])) * 60 + std::stoll(m[i + 2])) * 1000 +
             std::stoll(m[i + 3]);
    };
    cues.push_back({ms(2), ms(6), m[10]});
  }
  return cues;
}

std::vector<nlohmann::json> report_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class ResumeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    videos_ = new TempDir();
    VideoLook look;
    look.seconds = 12;
    testing::render_video(videos_->file("film.mp4"), look, kLines);
    look.background = "smptebars";
    testing::render_video(videos_->file("still.mp4"), look, kLines);
    // The run every interrupted one is compared with.
    const subtext::testing::ProcessResult r = subtext::testing::run_process(
        BATCH_EXE, {"-q", "-o", "full.srt", "--every", kEvery, videos_->file("film.mp4")},
        videos_->path(), "", subtext::testing::current_environment(), 300);
    if (r.exit_code != 0) throw std::runtime_error("the uninterrupted run failed: " + r.err);
  }
  static void TearDownTestSuite() { delete videos_; }

  subtext::testing::ProcessResult run(const std::vector<std::string>& args) {
    return subtext::testing::run_process(BATCH_EXE, args, dir.path(), "",
                                         subtext::testing::current_environment(), 300);
  }
  std::vector<std::string> film_args(const std::string& every = kEvery) const {
    return {"-q", "-o", "x.srt", "--report", "report.jsonl", "--every", every,
            videos_->file("film.mp4")};
  }
  // Starts the film's run and sends `first` once 6 readings are in its state file, then
  // `second` (0: none) right after. Returns the exit status.
  int interrupt(int first, int second = 0) {
    Child child(film_args(), dir.path());
    EXPECT_TRUE(wait_for_lines(dir.file("x.srt.state"), 1 + 6, child)) << child.err();
    child.signal(first);
    if (second != 0) child.signal(second);
    const int status = child.wait();
    err = child.err();
    return status;
  }
  std::string full() const { return read_file(videos_->file("full.srt")); }

  static constexpr const char* kEvery = "0.5";
  static TempDir* videos_;
  TempDir dir;
  std::string err;
};

TempDir* ResumeTest::videos_ = nullptr;

// Interrupted, the file holds the subtitles of the samples read, whole; resumed, it is the
// uninterrupted run's file byte for byte.
TEST_F(ResumeTest, InterruptedKeepsTheCuesReadAndResumedEqualsUninterrupted) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EQ(interrupt(sig), 128 + sig) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("x.srt, --resume continues from x.srt.state"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("stopped by SIG") + sigabbrev_np(sig)), std::string::npos) << err;
    const std::vector<nlohmann::json> report = report_lines(dir.file("report.jsonl"));
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]["status"], "interrupted");
    const long long reached = std::llround(report[0]["reached_s"].get<double>() * 1000);
    EXPECT_GE(reached, 5 * 500);  // six samples read, two a second
    EXPECT_LT(reached, 11000);

    // The subtitles the uninterrupted run settled two samples or more before the stop are
    // there exactly; after them come those of the last samples, as far as they tell (a
    // replaced character needs two samples of each reading to be told from noise), the last
    // one ending where reading stopped when it was still shown.
    const std::vector<SrtCue> cues = srt_cues(videos_->file("full.srt"));
    const std::vector<SrtCue> partial = srt_cues(dir.file("x.srt"));
    EXPECT_EQ(report[0]["subtitles"], partial.size());
    size_t settled = 0;
    while (settled < cues.size() && cues[settled].end_ms + 2 * 500 <= reached) ++settled;
    ASSERT_GE(partial.size(), settled) << read_file(dir.file("x.srt"));
    for (size_t i = 0; i < settled; ++i) {
      EXPECT_EQ(partial[i].text, cues[i].text);
      EXPECT_EQ(partial[i].start_ms, cues[i].start_ms) << cues[i].text;
      EXPECT_EQ(partial[i].end_ms, cues[i].end_ms) << cues[i].text;
    }
    for (size_t i = settled; i < partial.size(); ++i) {
      EXPECT_LE(partial[i].end_ms, reached) << partial[i].text;
      EXPECT_TRUE(std::any_of(cues.begin(), cues.end(), [&](const SrtCue& c) {
        return c.text == partial[i].text && c.start_ms == partial[i].start_ms;
      })) << partial[i].text;
    }
    ASSERT_FALSE(partial.empty());
    // The file is whole: ffmpeg reads every cue of it.
    EXPECT_EQ(testing::read_back_cues(dir.file("x.srt")).size(), partial.size());

    std::vector<std::string> resume = film_args();
    resume.push_back("--resume");
    const subtext::testing::ProcessResult r = run(resume);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("x.srt")), full());
    EXPECT_FALSE(file_exists(dir.file("x.srt.state")));
    const std::vector<nlohmann::json> after = report_lines(dir.file("report.jsonl"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["status"], "done");
    EXPECT_EQ(after[1]["error"], nullptr);
    fs::remove(dir.file("report.jsonl"));
  }
}

// A second signal ends the run at once, leaving no partial or temporary file, and the readings
// made so far still resume into the uninterrupted file. (SIGHUP, a closed terminal, is a first
// signal like the others.)
TEST_F(ResumeTest, SecondSignalEndsAtOnceLeavingNothingHalfWritten) {
  const int status = interrupt(SIGHUP, SIGINT);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGHUP) << status << err;
  EXPECT_NE(err.find("again: stopped at once"), std::string::npos) << err;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "x.srt" || name == "x.srt.state" || name == "err.txt" ||
                name == "out.txt" || name == "report.jsonl")
        << name;
  }
  if (file_exists(dir.file("x.srt"))) {
    EXPECT_EQ(srt_cues(dir.file("x.srt")).size(), testing::read_back_cues(dir.file("x.srt")).size());
  }
  std::vector<std::string> resume = film_args();
  resume.push_back("--resume");
  const subtext::testing::ProcessResult r = run(resume);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("x.srt")), full());
}

// Two layers with their own timing, found by the default run and read in one pass: the
// readings of both bands, recorded as they came, resume into the uninterrupted run's file.
TEST_F(ResumeTest, TwoBandsResumeIntoTheUninterruptedFile) {
  VideoLook look;
  look.background = "smptehdbars";
  const std::string video = dir.file("layers.mp4");
  testing::render_video(video, look,
                        {{"今天的天气非常好", 0.5, 2.5, -1},
                         {"时间过得真快", 3.0, 5.5, -1},
                         {"明天早上八点见面", 6.0, 9.5, -1},
                         {"请大家注意安全", 1.5, 4.5, 20},
                         {"我会一直等你回来", 5.0, 8.0, 20}});
  const subtext::testing::ProcessResult whole = run({"-q", "-o", "full.srt", video});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  ASSERT_EQ(srt_cues(dir.file("full.srt")).size(), 5u) << read_file(dir.file("full.srt"));

  Child child({"-q", "-o", "x.srt", video}, dir.path());
  ASSERT_TRUE(wait_for_lines(dir.file("x.srt.state"), 1 + 3, child)) << child.err();
  child.signal(SIGINT);
  ASSERT_EQ(child.wait(), 130) << child.err();
  const subtext::testing::ProcessResult r = run({"-q", "--resume", "-o", "x.srt", video});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("x.srt")), read_file(dir.file("full.srt")));
}

// A state file made for another video or with other settings is an error naming it, and both
// it and the output are left as they were.
TEST_F(ResumeTest, StaleStateFileIsAnErrorNamingIt) {
  EXPECT_EQ(interrupt(SIGINT), 130) << err;
  const std::string state = read_file(dir.file("x.srt.state"));
  const std::string partial = read_file(dir.file("x.srt"));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--every", "1", videos_->file("film.mp4")},
       "was made with other settings (every: 0.5 there, 1.0 here)"},
      {{"--every", kEvery, videos_->file("still.mp4")}, "belongs to another video"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "--resume", "-o", "x.srt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const subtext::testing::ProcessResult r = run(args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("the state file x.srt.state " + std::string(c.message)), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(dir.file("x.srt.state")), state);
    EXPECT_EQ(read_file(dir.file("x.srt")), partial);
  }
}

// A directory's videos, rerun with --skip-existing: a complete output is left alone, a missing
// one is made, an interrupted one (its state file beside it) is made again; the report says so.
TEST_F(ResumeTest, SkipExistingOverADirectoryWithItsReport) {
  fs::create_directories(dir.file("lib/sub"));
  fs::create_directories(dir.file("out"));
  for (const char* name : {"lib/a.mp4", "lib/b.mp4", "lib/c.mp4", "lib/sub/d.mp4"}) {
    fs::copy_file(videos_->file("still.mp4"), dir.file(name));
  }
  subtext::testing::write_file(dir.file("lib/notes.txt"), "not a video");
  subtext::testing::write_file(dir.file("out/a.srt"), "complete\n");
  subtext::testing::write_file(dir.file("out/b.srt"), "cut short\n");
  subtext::testing::write_file(dir.file("out/b.srt.state"), "an interrupted run's state\n");
  const subtext::testing::ProcessResult r = run({"--skip-existing", "--output-dir", "out",
                                                 "--report", "r.jsonl", "--every", "1", "lib"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("out/a.srt")), "complete\n");
  EXPECT_EQ(read_file(dir.file("out/b.srt")), read_file(dir.file("out/c.srt")));
  const size_t cues = srt_cues(dir.file("out/c.srt")).size();
  EXPECT_GE(cues, 3u);
  EXPECT_FALSE(file_exists(dir.file("out/b.srt.state")));
  EXPECT_FALSE(file_exists(dir.file("out/sub/d.srt")));  // not without --recursive
  const std::vector<nlohmann::json> report = report_lines(dir.file("r.jsonl"));
  ASSERT_EQ(report.size(), 3u);
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"a", "skipped"}, {"b", "done"}, {"c", "done"}};
  for (size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i]["input"], "lib/" + std::string(expected[i].first) + ".mp4");
    EXPECT_EQ(report[i]["output"], "out/" + std::string(expected[i].first) + ".srt");
    EXPECT_EQ(report[i]["status"], expected[i].second);
    EXPECT_EQ(report[i]["error"], nullptr);
    EXPECT_GE(report[i]["seconds"].get<double>(), 0);
  }
  EXPECT_EQ(report[1]["subtitles"], cues);

  const subtext::testing::ProcessResult deep =
      run({"-q", "--skip-existing", "--recursive", "--output-dir", "out", "--report", "r.jsonl",
           "--every", "1", "lib", "missing.mp4"});
  EXPECT_EQ(deep.exit_code, 1);
  EXPECT_EQ(deep.err, "subtext-batch: missing.mp4: No such file or directory\n");
  EXPECT_EQ(read_file(dir.file("out/sub/d.srt")), read_file(dir.file("out/c.srt")));
  const std::vector<nlohmann::json> more = report_lines(dir.file("r.jsonl"));
  ASSERT_EQ(more.size(), 8u);
  std::vector<std::string> statuses;
  for (size_t i = 3; i < more.size(); ++i) statuses.push_back(more[i]["status"]);
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"skipped", "skipped", "skipped", "done", "failed"}));
  EXPECT_EQ(more[7]["error"], "No such file or directory");
}

// Three shares of twenty videos run as separate processes, one killed outright and run again
// with --resume --skip-existing: every video is read to the end once, and the outputs are
// those of one process reading them all.
TEST_F(ResumeTest, SharesAcrossProcessesEqualOneProcess) {
  fs::create_directories(dir.file("lib"));
  VideoLook look;
  look.width = 320;
  look.height = 180;
  look.seconds = 3;
  look.font_size = 24;
  look.background = "smptebars";
  const std::vector<std::string> words = {"春天", "夏天", "秋天", "冬天", "早上",
                                          "中午", "晚上", "明天", "昨天", "今天"};
  for (int i = 0; i < 20; ++i) {
    const std::string text = words[i % 10] + words[(i / 10 + i) % 10] + std::to_string(i);
    char name[32];
    std::snprintf(name, sizeof name, "lib/v%02d.mp4", i);
    testing::render_video(dir.file(name), look, {{text, 0.5, 2.0}});
  }
  // Each share writes a report of its own; their lines together tell what was done.
  auto args = [](const std::string& lib, const std::string& out, const std::string& report,
                 std::vector<std::string> more) {
    std::vector<std::string> a = {"-q", "--every", "0.25", "--skip-existing", "--output-dir",
                                  out,  "--report", report};
    a.insert(a.end(), more.begin(), more.end());
    a.push_back(lib);
    return a;
  };
  ASSERT_EQ(run(args("lib", "one", "one.jsonl", {})).exit_code, 0);

  std::vector<std::unique_ptr<Child>> shards;
  for (int k = 1; k <= 3; ++k) {
    const std::string share = std::to_string(k);
    fs::create_directories(dir.file("run" + share));
    shards.push_back(std::make_unique<Child>(
        args("../lib", "../shares", "../share" + share + ".jsonl", {"--shard", share + "/3"}),
        dir.file("run" + share)));
  }
  // The first share is killed outright once it has finished two videos, in the third.
  wait_for_lines(dir.file("share1.jsonl"), 2, *shards[0]);
  shards[0]->signal(SIGKILL);
  const int killed = shards[0]->wait();
  EXPECT_TRUE(killed == 128 + SIGKILL || killed == 0) << killed;
  EXPECT_EQ(shards[1]->wait(), 0) << shards[1]->err();
  EXPECT_EQ(shards[2]->wait(), 0) << shards[2]->err();
  Child again(args("../lib", "../shares", "../share1.jsonl", {"--shard", "1/3", "--resume"}),
              dir.file("run1"));
  EXPECT_EQ(again.wait(), 0) << again.err();

  std::map<std::string, int> done;
  for (const char* report : {"share1.jsonl", "share2.jsonl", "share3.jsonl"}) {
    for (const nlohmann::json& line : report_lines(dir.file(report))) {
      if (line["status"] == "done") ++done[line["input"]];
      EXPECT_NE(line["status"], "failed") << line.dump();
    }
  }
  ASSERT_EQ(done.size(), 20u);
  for (const auto& [video, count] : done) EXPECT_EQ(count, 1) << video;
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "v%02d.srt", i);
    EXPECT_EQ(read_file(dir.file(std::string("shares/") + name)),
              read_file(dir.file(std::string("one/") + name)))
        << name;
    EXPECT_FALSE(file_exists(dir.file(std::string("shares/") + name + ".state")));
    EXPECT_EQ(srt_cues(dir.file(std::string("one/") + name)).size(), 1u) << name;
  }
}

}  // namespace
}  // namespace subtext::batch
