#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace subtext {
namespace {

bool contains(const char* text, const std::string& part) {
  return std::string(text).find(part) != std::string::npos;
}

TEST(TextEncodingTest, Utf8PassesValidTextUnchanged) {
  for (const std::string& text : {std::string(), std::string("abc"), std::string("下载.mp4"),
                                  std::string("a\0b", 3), std::string("\xF0\x9F\x98\x80")}) {
    EXPECT_EQ(from_charset(text, "UTF-8", "the answer"), text);
    EXPECT_EQ(to_charset(text, "utf8", "the answer"), text);
  }
}

TEST(TextEncodingTest, Utf8RejectsIllFormedBytesNamingWhat) {
  const std::vector<std::string> bad = {
      "\xFF",              // never a UTF-8 byte
      "ab\xE4\xB8",        // truncated sequence
      "\xC0\xAF",          // overlong form
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\x80",              // lone continuation byte
  };
  for (const std::string& bytes : bad) {
    try {
      from_charset(bytes, "UTF-8", "the video answer");
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(bytes);
    } catch (const Error& e) {
      EXPECT_TRUE(contains(e.what(), "the video answer is not valid UTF-8")) << e.what();
    }
    EXPECT_THROW(to_charset(bytes, "UTF-8", "x"), Error);
  }
}

TEST(TextEncodingTest, ChineseRoundTripsThroughGbkAndGb18030) {
  const std::string text = "百度ak和sk 请输入视频截图间隔多少帧,默认为60";
  for (const char* charset : {"GBK", "GB18030"}) {
    const std::string encoded = to_charset(text, charset, "the text");
    EXPECT_NE(encoded, text);
    EXPECT_EQ(from_charset(encoded, charset, "the text"), text) << charset;
  }
  // "下载" in GBK, as a Chinese Windows console would send it.
  EXPECT_EQ(from_charset("\xCF\xC2\xD4\xD8", "GBK", "x"), "下载");
}

TEST(TextEncodingTest, CharacterOutsideTheCharsetThrows) {
  // An emoji has no GBK code; substituting a question mark would corrupt the text silently.
  try {
    to_charset("ok \xF0\x9F\x98\x80", "GBK", "the transcript");
    ADD_FAILURE() << "emoji encoded in GBK";
  } catch (const Error& e) {
    EXPECT_TRUE(contains(e.what(), "the transcript")) << e.what();
  }
}

TEST(TextEncodingTest, UndecodableBytesThrow) {
  for (const std::string bytes : {"\xCF", "ab\xCF", "\x81\x7F"}) {
    try {
      from_charset(bytes, "GBK", "the credentials file");
      ADD_FAILURE() << "decoded " << ::testing::PrintToString(bytes);
    } catch (const Error& e) {
      EXPECT_TRUE(contains(e.what(), "the credentials file")) << e.what();
    }
  }
}

TEST(TextEncodingTest, UnknownCharsetThrows) {
  EXPECT_THROW(from_charset("a", "no-such-charset", "x"), Error);
}

TEST(TextEncodingTest, NativeIsUtf8UnderTheCLocale) {
  // gtest_main leaves the process in the C locale, whose ASCII charset counts as UTF-8.
  EXPECT_EQ(from_native("下载.mp4", "x"), "下载.mp4");
  EXPECT_EQ(to_native("完成", "x"), "完成");
  EXPECT_THROW(from_native("\xCF\xC2", "x"), Error);
  EXPECT_STREQ(native_line_break(), "\n");
}

}  // namespace
}  // namespace subtext
