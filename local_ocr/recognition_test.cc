#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "test_support.h"

namespace subtext::local_ocr::testing {
namespace {

// Subtitle bands as the program cuts them from a 640x360 frame with the default region.
TEST(RecognitionTest, ReadsSubtitleBandsExactly) {
  const std::vector<std::string> lines = {
      "今天的天气非常好",       "这部电影讲述了一个感人的故事", "小心，前面有危险",
      "明天早上八点在车站见面", "无论发生什么都不要放弃",       "时间过得真快",
  };
  for (const std::string& line : lines) {
    EXPECT_EQ(shared_engine().read(render_line(line, 562, 38, 28)), std::vector<std::string>{line});
  }
}

TEST(RecognitionTest, ReadsTheLinesOfAWholeFrameTopToBottom) {
  cv::Mat frame = render_line("我会一直等你回来", 1280, 720, 44);
  render_line("春天来了，花都开了", 1280, 80, 44).copyTo(frame(cv::Rect(0, 40, 1280, 80)));
  render_line("故事到这里就结束了", 1280, 80, 44).copyTo(frame(cv::Rect(0, 600, 1280, 80)));
  const std::vector<std::string> expected = {"春天来了，花都开了", "我会一直等你回来",
                                             "故事到这里就结束了"};
  EXPECT_EQ(shared_engine().read(frame), expected);
}

TEST(RecognitionTest, ABlankPictureHasNoLines) {
  EXPECT_TRUE(shared_engine().read(cv::Mat(38, 562, CV_8UC3, cv::Scalar(20, 90, 160))).empty());
  EXPECT_TRUE(shared_engine().read(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 90, 160))).empty());
}

}  // namespace
}  // namespace subtext::local_ocr::testing
