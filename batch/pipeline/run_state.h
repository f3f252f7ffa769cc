#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engines/ocr_engine.h"
#include "options/settings.h"

namespace subtext::batch {

// The state file of a video's run: the readings the engine gave, in order, so that an
// interrupted run can be resumed and come to the same subtitles as an uninterrupted one. The
// run is replayed from the video's start with the recorded readings in place of the engine's
// (decoding again, but reading nothing twice), so every later decision of the run sees what it
// saw the first time; the engine then takes up its memory of the last picture read.
//
// The file lies beside the output (<output>.state) and is JSON Lines: a first line with what
// the readings depend on (the input's name, size and a hash of its first MiB; the settings that
// change what is read; the program's version), then one line per reading, appended and flushed
// to the system as it is made, so a run killed outright keeps its readings too; a line cut off
// by the kill is dropped. A line saying how far an interrupted run got follows its readings.

// What the readings of `video` under `settings` depend on. Throws Error (without the video's
// name) when the video cannot be read.
nlohmann::json state_key(const std::string& video, const BatchSettings& settings);

// "<output>.state"; "" for standard output ("-"), whose run keeps no state file.
std::string state_path_for(const std::string& output);

// One video's state file and the engine the run reads through. Not thread-safe.
class RunState : public OcrEngine {
 public:
  // Reads with `engine` and records into the state file at `path`, which is replaced at the
  // first reading; an empty `path` records nothing and resumes nothing. With `resume`, a state file
  // already there gives its readings first; throws Error naming the file when it cannot be read, is
  // not a state file, or was made for another video, with other settings or by another version (a
  // missing file is a fresh start).
  RunState(OcrEngine& engine, std::string path, nlohmann::json key, bool resume);
  ~RunState() override;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  std::optional<std::vector<std::string>> read(const cv::Mat& picture) override;
  void new_video() override { engine_.new_video(); }
  Memory memory() const override { return engine_.memory(); }
  void recall(const Memory& memory, const std::map<size_t, cv::Mat>& pictures) override {
    engine_.recall(memory, pictures);
  }

  size_t restored() const { return restored_.size(); }  // readings the file gave
  // Readings given from the file so far; below restored() when the video ran out first.
  size_t replayed() const { return replayed_; }
  // Appends how far an interrupted run got (creating the file if nothing was read yet).
  void note_stop(double reached_ms);
  // The run is done and its output written: removes the file.
  void remove();

 private:
  struct Reading {
    std::optional<std::vector<std::string>> lines;
    nlohmann::json picture;  // [width, height, mean]
    Memory memory;           // the engine's, after this reading
  };
  void load(const nlohmann::json& key);
  void append(const nlohmann::json& line);

  OcrEngine& engine_;
  std::string path_;
  nlohmann::json key_;
  std::vector<Reading> restored_;
  size_t replayed_ = 0;
  std::map<size_t, cv::Mat> kept_;  // replayed pictures the engine's last memory names
  size_t kept_bytes_ = 0;           // of an old file, the whole lines to keep; 0: replace it
  int fd_ = -1;
};

}  // namespace subtext::batch
