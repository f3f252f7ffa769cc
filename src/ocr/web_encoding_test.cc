/*
 * Checks the URL and Base64 encoders against known pairs, and the decoders against both good and
 * malformed input. The long inputs are sized to cross the piece boundaries inside the encoders,
 * where a join could go wrong. The long Base64 test relies on base64_decode to get its bytes back,
 * so a fault in either direction can fail it.
 */
#include "ocr/web_encoding.h"

#include <gtest/gtest.h>

namespace subtext {
namespace {

TEST(UrlEscape, LeavesUnreservedCharactersAndEncodesEveryOtherByteInUpperCaseHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+/=", "%2B%2F%3D"},
      {"a b&c#d?e", "a%20b%26c%23d%3Fe"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(url_escape(text), escaped) << text;
}

TEST(UrlEscape, TextWhoseEscapedFormIsTensOfMegabytes) {
  // Each of these bytes becomes three, so the escaped form passes 24,000,000 bytes.
  for (const char byte : {'+', '/'}) {
    // 9,000,001 bytes take nine pieces of 1 MiB, the last one partly filled.
    const std::string escaped = url_escape(std::string(9'000'001, byte));
    ASSERT_EQ(escaped.size(), 27'000'003u);
    const std::string expected = byte == '+' ? "%2B" : "%2F";
    EXPECT_EQ(escaped.compare(0, 3, expected), 0);
    EXPECT_EQ(escaped.compare(escaped.size() - 3, 3, expected), 0);
    EXPECT_EQ(escaped.find_first_not_of(expected), std::string::npos);
  }
}

TEST(Base64Encode, UsesTheStandardAlphabetWithPaddingOnOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << bytes;
  std::string long_text = base64_encode(std::string(1000, 'x'));
  // (1000 + 2) / 3 = 334 groups of 4 characters.
  EXPECT_EQ(long_text.size(), 1336u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

// Long inputs are encoded in pieces of 12 MiB; each must land right after the one before.
TEST(Base64Encode, JoinsThePiecesOfALongInput) {
  // Exactly one piece; one piece and a single byte, which ends in "=="; two pieces and two bytes,
  // which end in "=".
  for (size_t size : {size_t{3} << 22, (size_t{3} << 22) + 1, (size_t{3} << 23) + 2}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece size, so a piece
    // encoded twice or out of place changes the result.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    const std::string text = base64_encode(bytes);
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4) << size;
    std::string decoded;
    ASSERT_TRUE(base64_decode(text, decoded)) << size;
    EXPECT_TRUE(decoded == bytes) << size;
  }
}

TEST(Base64Decode, UndoesTheEncodingAndRefusesAnythingElse) {
  for (const std::string bytes : {"", "f", "fo", "foo", "\xfb\xff", "a longer text, with +/="}) {
    std::string decoded;
    ASSERT_TRUE(base64_decode(base64_encode(bytes), decoded)) << bytes;
    EXPECT_EQ(decoded, bytes);
  }
  // In turn: bad length, padding in the middle, too much padding, a line break, a character of the
  // URL-safe alphabet, and padding at the front.
  for (const char* bad : {"Zg=", "Zg==Zg==", "Z===", "Zm9v\n", "Zm-v", "=Zm9"}) {
    std::string decoded;
    EXPECT_FALSE(base64_decode(bad, decoded)) << bad;
  }
}

TEST(FormValue, FindsAndUnescapesOneField) {
  std::string value;
  ASSERT_TRUE(form_value("a=1&image=%2B%2F%3D+x&b=2", "image", value));
  EXPECT_EQ(value, "+/= x");
  ASSERT_TRUE(form_value("image=", "image", value));
  EXPECT_EQ(value, "");
  // The name is matched together with its '=', so "images" does not pass for "image".
  EXPECT_FALSE(form_value("images=1", "image", value));
  EXPECT_FALSE(form_value("image=%2", "image", value));
  EXPECT_FALSE(form_value("image=%zz", "image", value));
}

}  // namespace
}  // namespace subtext
