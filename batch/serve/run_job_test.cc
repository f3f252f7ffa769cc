#include "serve/run_job.h"

#include <gtest/gtest.h>

namespace subtext::batch::serve {
namespace {

Sample sample(double ms, std::vector<std::string> lines, bool picture_changed = true) {
  Sample s{ms, ms, std::move(lines)};
  s.picture_changed = picture_changed;
  return s;
}

// A cue is as sure as the least sure sample that read its text; samples that read something
// else within it (noise the builder passed over, a picture that did not change) do not count.
TEST(RunJobTest, ACueTakesTheLowestConfidenceOfItsOwnReadings) {
  const std::vector<Sample> samples = {
      sample(0, {"你好"}),
      sample(500, {"你好"}),
      sample(1000, {"你子"}, false),
      sample(1500, {"你好"}, false),
      sample(2000, {}),
      sample(2500, {"再见", "明天"}),
      sample(3000, {"再见", "明天"}),
  };
  const std::vector<float> confidences = {0.98f, 0.91f, 0.4f, 0.95f, 1, 0.7f, 0.99f};
  const std::vector<ServedCue> cues =
      served_cues(build_cues(samples, 3500), samples, confidences, 2);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].cue.text, "你好");
  EXPECT_FLOAT_EQ(cues[0].confidence, 0.91f);
  EXPECT_EQ(cues[1].cue.text, "再见\n明天");
  EXPECT_FLOAT_EQ(cues[1].confidence, 0.7f);
  EXPECT_EQ(cues[1].band, 2);
}

}  // namespace
}  // namespace subtext::batch::serve
