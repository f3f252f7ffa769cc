#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subtitles/subtitles.h"

namespace subtext::batch {

// Checks that `cues` are `expected`, text and times, naming the case `name` on a failure.
inline void expect_cues(const std::vector<Cue>& cues, const std::vector<Cue>& expected,
                        const std::string& name) {
  ASSERT_EQ(cues.size(), expected.size()) << name;
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].text, expected[i].text) << name;
    EXPECT_DOUBLE_EQ(cues[i].start_ms, expected[i].start_ms) << name;
    EXPECT_DOUBLE_EQ(cues[i].end_ms, expected[i].end_ms) << name;
  }
}

}  // namespace subtext::batch
