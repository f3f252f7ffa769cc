/*
 * Checks crop_rect on a 640 x 360 frame: bounds that are clamped into a usable rectangle,
 * rectangles that collapse to empty, and lists too short to give one.
 */
#include "run/region.h"

#include <gtest/gtest.h>

#include <climits>

namespace subtext {
namespace {

struct RegionCase {
  std::vector<int64_t> region;
  cv::Rect expected;  // on a 640 x 360 frame
};

TEST(CropRect, BringsBoundsIntoTheFrame) {
  // A negative bound has the frame's length added once: y1 = -40 becomes 320, leaving a height of
  // 40. INT64_MIN is still negative after that and stops at 0.
  const RegionCase cases[] = {
      {{36, 292, 598, 330}, {36, 292, 562, 38}},
      {{0, -40, 640, 360}, {0, 320, 640, 40}},
      {{0, 300, 800, 400}, {0, 300, 640, 60}},
      {{-10, -10, -1, -1}, {630, 350, 9, 9}},
      {{-1000, 0, 10, 10}, {0, 0, 10, 10}},
      {{10, 20, 30, 40, 50}, {10, 20, 20, 20}},
      {{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX}, {0, 0, 640, 360}},
  };
  for (const auto& c : cases) {
    auto rect = crop_rect(c.region, 640, 360);
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(*rect, c.expected) << ::testing::PrintToString(c.region);
  }
}

TEST(CropRect, EmptyWhenStartIsNotBelowEnd) {
  // Clamping can empty a rectangle whose numbers were in order: x from 700 to 800 becomes 640 to
  // 640. The result still has a value, unlike that for a short list.
  const std::vector<int64_t> cases[] = {
      {36, 330, 598, 292},
      {0, 400, 640, 500},
      {100, 0, 100, 10},
      {700, 0, 800, 10},
      {INT64_MAX, 0, INT64_MIN, 10},
  };
  for (const auto& region : cases) {
    auto rect = crop_rect(region, 640, 360);
    ASSERT_TRUE(rect.has_value());
    EXPECT_TRUE(rect->empty()) << ::testing::PrintToString(region);
  }
}

TEST(CropRect, NothingForFewerThanFourNumbers) {
  EXPECT_FALSE(crop_rect({0}, 640, 360).has_value());
  EXPECT_FALSE(crop_rect({36, 292}, 640, 360).has_value());
  EXPECT_FALSE(crop_rect({36, 292, 598}, 640, 360).has_value());
}

}  // namespace
}  // namespace subtext
