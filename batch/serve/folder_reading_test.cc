// The folder's states across a restart, kept in the served folder, with a real RunJob.
#include "serve/folder_reading.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/error.h"
#include "testing/temp_dir.h"

namespace subtext::batch::serve {
namespace {

using subtext::testing::read_file;
using subtext::testing::TempDir;
using subtext::testing::write_file;

std::unique_ptr<RunJob> engineless_job() {
  return std::make_unique<RunJob>(
      []() -> std::unique_ptr<OcrEngine> { throw Error("no engine in this test"); },
      BatchSettings{});
}

TEST(FolderReading, StatesSurviveARestartAndWaitingVideosGoOn) {
  TempDir dir;
  write_file(dir.file("b.mp4"), "not a video");
  write_file(dir.file(".subtext-serve.json"),
             R"({"videos": {"a.mp4": {"state": "saved"}, "b.mp4": {"state": "reading"},
                 "c.mp4": {"state": "failed", "error": "broken"}}})");
  auto job = engineless_job();
  const std::vector<std::string> names = {"a.mp4", "b.mp4", "c.mp4", "d.mp4"};
  {
    FolderReading folder(dir.path(), *job, "/nonexistent");
    // b.mp4 was being read when the server ended: it is read again, and fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (folder.states(names)["b.mp4"].state != "failed" &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto states = folder.states(names);
    EXPECT_EQ(states.at("a.mp4").state, "saved");
    EXPECT_EQ(states.at("b.mp4").state, "failed");
    EXPECT_FALSE(states.at("b.mp4").error.empty());
    EXPECT_EQ(states.at("c.mp4").error, "broken");
    EXPECT_EQ(states.at("d.mp4").state, "");
    folder.mark_saved("d.mp4");
    folder.start({"a.mp4"});  // saved: not read over
    EXPECT_EQ(folder.states(names)["a.mp4"].state, "saved");
  }
  FolderReading again(dir.path(), *job, "/nonexistent");
  const auto states = again.states(names);
  EXPECT_EQ(states.at("b.mp4").state, "failed");
  EXPECT_EQ(states.at("d.mp4").state, "saved");
  EXPECT_EQ(read_file(dir.file(".subtext-serve.json")).find(".part"), std::string::npos);
}

TEST(FolderReading, ADamagedStateFileIsNoState) {
  TempDir dir;
  for (const char* text : {"{\"videos\": {\"a.mp4\": ", "[1, 2]", "{\"videos\": {\"a.mp4\": 3}}"}) {
    write_file(dir.file(".subtext-serve.json"), text);
    auto job = engineless_job();
    FolderReading folder(dir.path(), *job, "/nonexistent");
    EXPECT_EQ(folder.states({"a.mp4"})["a.mp4"].state, "") << text;
  }
}

TEST(FolderReading, StopEmptiesTheQueue) {
  TempDir dir;
  auto job = engineless_job();
  FolderReading folder(dir.path(), *job, "/nonexistent");
  folder.start({"x.mp4", "y.mp4", "z.mp4"});
  folder.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& [name, state] : folder.states({"y.mp4", "z.mp4"})) {
    EXPECT_NE(state.state, "waiting") << name;
    EXPECT_NE(state.state, "reading") << name;
  }
}

}  // namespace
}  // namespace subtext::batch::serve
