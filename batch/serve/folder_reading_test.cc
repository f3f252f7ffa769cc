// The folder's states across a restart, kept in the served folder, with a real RunJob.
#include "serve/folder_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "engines/ocr_engine.h"
#include "options/options.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch::serve {
namespace {

using subtext::batch::testing::TessdataAt;
using subtext::testing::read_file;
using subtext::testing::TempDir;
using subtext::testing::write_file;

// Gives a job whose engine factory throws, so a reading that gets as far as needing an engine
// fails instead of recognising text.
std::unique_ptr<RunJob> engineless_job() {
  return std::make_unique<RunJob>(
      [](const Languages&) -> std::unique_ptr<OcrEngine> { throw Error("no engine in this test"); },
      BatchSettings{});
}

TEST(FolderReading, StatesSurviveARestartAndWaitingVideosGoOn) {
  TempDir dir;
  // Only b.mp4 needs to exist, as it is the one video the constructor queues. Saved and failed
  // entries are shown from the file without being opened.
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
    // The deadline keeps a stuck worker from hanging the test; the expectations below then report
    // the state it was left in.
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
    // d.mp4 has no entry yet, so this creates one, and the second FolderReading must find it in
    // the file.
    folder.mark_saved("d.mp4");
    // Were a.mp4 queued again, its state would leave "saved" at once and, with no such file in the
    // folder, end as "failed".
    folder.start({"a.mp4"}, Languages{});  // saved: not read over
    EXPECT_EQ(folder.states(names)["a.mp4"].state, "saved");
  }
  // The first object has joined its thread by now, so nothing else writes the state file while
  // this one loads it. A failed video is not queued again on loading.
  FolderReading again(dir.path(), *job, "/nonexistent");
  const auto states = again.states(names);
  EXPECT_EQ(states.at("b.mp4").state, "failed");
  EXPECT_EQ(states.at("d.mp4").state, "saved");
  EXPECT_EQ(read_file(dir.file(".subtext-serve.json")).find(".part"), std::string::npos);
}

TEST(FolderReading, ADamagedStateFileIsNoState) {
  TempDir dir;
  // One text for each check on loading: JSON cut short, valid JSON that is not an object, and a
  // video entry that is not an object.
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
  folder.start({"x.mp4", "y.mp4", "z.mp4"}, Languages{});
  folder.stop();
  // Leaves the worker time to take a video that stop() should have removed. x.mp4 is not checked,
  // as the worker may have taken it before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& [name, state] : folder.states({"y.mp4", "z.mp4"})) {
    EXPECT_NE(state.state, "waiting") << name;
    EXPECT_NE(state.state, "reading") << name;
  }
}

// Waits until no video of `names` is waiting or being read (30 s at most).
std::map<std::string, VideoState> settled(const FolderReading& folder,
                                          const std::vector<std::string>& names) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    // One call copies all the states under a single lock, so they belong to the same moment. On a
    // timeout they are returned as they are, for the caller's expectations to fail on.
    const auto states = folder.states(names);
    const bool busy = std::any_of(states.begin(), states.end(), [](const auto& s) {
      return s.second.state == "waiting" || s.second.state == "reading";
    });
    if (!busy || std::chrono::steady_clock::now() > deadline) return states;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A video waiting when the server ended is read after the restart in the languages it was
// queued in (the job's default for a state written before there was a choice); languages in
// the file that are not offered make that video fail with the reason, and never reach an
// engine. The engine here fails with the languages it was asked for.
TEST(FolderReading, WaitingVideosGoOnInTheirOwnLanguages) {
  TempDir packs;
  // The pack only has to be there by name: eng passes the language check and fra does not, and the
  // factory below throws before any pack is loaded by it.
  write_file(packs.file("eng.traineddata"), "not a real pack");
  TessdataAt at(packs.path());
  TempDir dir;
  subtext::batch::testing::VideoLook look;
  look.width = 320;
  look.height = 180;
  look.seconds = 1;
  look.background = "color=c=0x336699";
  // The videos are real because old, eng and both must get through finding bands and opening the
  // file to reach the job. The other three fail on their languages before that.
  for (const char* name : {"old.mp4", "eng.mp4", "both.mp4", "fra.mp4", "path.mp4", "odd.mp4"}) {
    subtext::batch::testing::render_video(dir.file(name), look, {{"你好", 0.2, 0.8}});
  }
  write_file(dir.file(".subtext-serve.json"), R"({"videos": {
      "old.mp4": {"state": "waiting"},
      "eng.mp4": {"state": "reading", "lang": "eng"},
      "both.mp4": {"state": "waiting", "lang": "eng+chi"},
      "fra.mp4": {"state": "waiting", "lang": "fra"},
      "path.mp4": {"state": "waiting", "lang": "../../../tmp/x"},
      "odd.mp4": {"state": "waiting", "lang": 7}}})");
  std::vector<std::string> asked;
  // The factory is called off the test's own thread, so the list it fills needs a lock.
  std::mutex asked_mutex;
  BatchSettings settings;
  // A default unlike the other languages asked for alone shows that old.mp4 took it, and that
  // odd.mp4, whose lang is a number, did not.
  settings.languages = parse_languages("chi");
  RunJob job(
      [&](const Languages& languages) -> std::unique_ptr<OcrEngine> {
        std::lock_guard<std::mutex> lock(asked_mutex);
        asked.push_back(languages_text(languages));
        throw Error("no engine for " + languages_text(languages));
      },
      settings);
  const struct {
    const char* name;
    std::string lang, error;  // the error: a piece of it
  } expected[] = {
      {"old.mp4", "chi", "no engine for chi"},
      {"eng.mp4", "eng", "no engine for eng"},
      {"both.mp4", "eng+chi", "no engine for eng+chi"},
      {"fra.mp4", "fra", "lang fra: no Tesseract pack of that name is installed"},
      {"path.mp4", "../../../tmp/x", "expected language names"},
      {"odd.mp4", "", "expected language names"},
  };
  std::vector<std::string> names;
  for (const auto& e : expected) names.push_back(e.name);
  {
    FolderReading folder(dir.path(), job, default_models_dir());
    const auto states = settled(folder, names);
    for (const auto& e : expected) {
      EXPECT_EQ(states.at(e.name).state, "failed") << e.name;
      EXPECT_EQ(states.at(e.name).languages, e.lang) << e.name;
      EXPECT_NE(states.at(e.name).error.find(e.error), std::string::npos)
          << e.name << ": " << states.at(e.name).error;
    }
    // The queue is loaded by name, so both.mp4 asks first, then eng.mp4, then old.mp4; sorting
    // frees the check from that order. Exactly three entries show that the refused languages
    // reached no engine.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"chi", "eng", "eng+chi"}));
  }
  FolderReading again(dir.path(), job, default_models_dir());
  // The languages of a failed reading are written with its state, so they too outlast a restart.
  EXPECT_EQ(again.states({"both.mp4"})["both.mp4"].languages, "eng+chi");
}

}  // namespace
}  // namespace subtext::batch::serve
