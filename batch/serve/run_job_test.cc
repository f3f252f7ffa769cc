#include "serve/run_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/error.h"
#include "options/options.h"

namespace subtext::batch::serve {
namespace {

// Gives the next of its readings at each read, each with its confidence.
class ScriptedEngine : public OcrEngine {
 public:
  struct Reading {
    std::vector<std::string> lines;
    float confidence;
  };
  explicit ScriptedEngine(std::vector<Reading> readings) : readings_(std::move(readings)) {}
  std::optional<std::vector<std::string>> read(const cv::Mat&) override {
    last_ = readings_.at(next_).confidence;
    return readings_.at(next_++).lines;
  }
  float last_confidence() const override { return last_; }

 private:
  std::vector<Reading> readings_;
  size_t next_ = 0;
  float last_ = 1;
};

// A cue is as sure as the least sure read of its text. Reads of other texts (a frame between
// two samples read to find a boundary, noise the builder passed over) do not count, nor does
// the order: a sample that reuses an earlier reading does not take the confidence of whatever
// was read last.
TEST(RunJobTest, ACueTakesTheLowestConfidenceOfTheReadsOfItsText) {
  const struct {
    const char* what;
    std::vector<ScriptedEngine::Reading> reads;
    std::map<std::string, float> expected;  // text -> confidence of its cue
  } cases[] = {
      {"two reads of one text", {{{"你好"}, 0.98f}, {{"你好"}, 0.91f}}, {{"你好", 0.91f}}},
      {"a boundary frame read last",
       {{{"你好"}, 0.98f}, {{"你子"}, 0.4f}},
       {{"你好", 0.98f}, {"你子", 0.4f}}},
      {"two lines", {{{"再见", "明天"}, 0.7f}, {{"再见", "明天"}, 0.99f}}, {{"再见\n明天", 0.7f}}},
      {"a text never read whole", {{{"再见"}, 0.5f}}, {{"再见 明天", 1.0f}}},
  };
  for (const auto& c : cases) {
    ScriptedEngine scripted(c.reads);
    ReadingConfidences engine(scripted);
    for (size_t i = 0; i < c.reads.size(); ++i) engine.read(cv::Mat());
    std::vector<Cue> cues;
    for (const auto& [text, confidence] : c.expected) cues.push_back({0, 1000, text});
    const std::vector<ServedCue> served = served_cues(cues, engine.lowest(), 2);
    ASSERT_EQ(served.size(), cues.size()) << c.what;
    for (const ServedCue& cue : served) {
      EXPECT_FLOAT_EQ(cue.confidence, c.expected.at(cue.cue.text))
          << c.what << ": " << cue.cue.text;
      EXPECT_EQ(cue.band, 2);
    }
  }
}

// Each run reads in its own languages with an engine made for them at their first run and
// kept for the next ones, the least recently used given up beyond kMostEngines. An engine that
// cannot be made ends that run with the reason, and is tried again at the next.
TEST(RunJobTest, EachLanguageHasAnEngineMadeOnFirstUse) {
  std::map<std::string, int> made;
  RunJob job(
      [&made](const Languages& languages) -> std::unique_ptr<OcrEngine> {
        const std::string text = languages_text(languages);
        if (text == "kor") throw Error("the Tesseract pack for kor is not installed");
        ++made[text];
        return std::make_unique<ScriptedEngine>(std::vector<ScriptedEngine::Reading>{});
      },
      BatchSettings{});
  const struct {
    std::string lang;  // "" for the default
    std::string read_in;
    std::map<std::string, int> made_by_then;
    std::string error;  // a piece of the run's error
  } runs[] = {
      {"", "chi", {{"chi", 1}}, "No such file"},
      {"eng", "eng", {{"chi", 1}, {"eng", 1}}, "No such file"},
      {"chi", "chi", {{"chi", 1}, {"eng", 1}}, "No such file"},
      {"kor", "kor", {{"chi", 1}, {"eng", 1}}, "the Tesseract pack for kor is not installed"},
      {"eng+chi", "eng+chi", {{"chi", 1}, {"eng", 1}, {"eng+chi", 1}}, "No such file"},
      {"jpn", "jpn", {{"chi", 1}, {"eng", 1}, {"eng+chi", 1}, {"jpn", 1}}, "No such file"},
      {"rus",
       "rus",
       {{"chi", 1}, {"eng", 1}, {"eng+chi", 1}, {"jpn", 1}, {"rus", 1}},
       "No such file"},
      // eng, the least recently used, was given up for rus; chi was kept.
      {"chi",
       "chi",
       {{"chi", 1}, {"eng", 1}, {"eng+chi", 1}, {"jpn", 1}, {"rus", 1}},
       "No such file"},
      {"eng",
       "eng",
       {{"chi", 1}, {"eng", 2}, {"eng+chi", 1}, {"jpn", 1}, {"rus", 1}},
       "No such file"},
  };
  for (const auto& r : runs) {
    const std::optional<Languages> lang =
        r.lang.empty() ? std::nullopt : std::optional<Languages>(parse_languages(r.lang));
    ASSERT_GT(job.start("/nonexistent/v.mp4", "v.mp4", {cv::Rect(0, 0, 10, 10)}, lang), 0);
    RunProgress progress = job.progress();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (progress.running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      progress = job.progress();
    }
    EXPECT_EQ(progress.languages, r.read_in) << r.lang;
    EXPECT_EQ(made, r.made_by_then) << r.lang;
    EXPECT_NE(progress.error.find(r.error), std::string::npos) << r.lang << ": " << progress.error;
  }
}

}  // namespace
}  // namespace subtext::batch::serve
