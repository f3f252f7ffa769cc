#include "serve/run_job.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace subtext::batch::serve
