/*
 * Runs the OCR client against a scripted HTTPS service on the loopback interface and checks both
 * sides of the exchange: the exact requests it sends and what it makes of each reply. The fixture
 * supplies the service, its address with the matching CA file, and a small image file. A test
 * usually installs a handler through script() first and builds the client after it, because the
 * constructor already asks for the token. The recorded requests then show what was sent, or that
 * nothing was. The last test needs no service and feeds parsed JSON straight to words_of_reply.
 */
#include "ocr/baiduorc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "common/error.h"
#include "ocr/web_encoding.h"
#include "testing/fake_ocr_service.h"

namespace subtext {
namespace {

using testing::FakeOcrService;
using testing::LoopbackService;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TempDir;
using testing::TestCa;

// The paths are written out here independently of the client's own constants, so a change to
// either one there makes these tests fail.
constexpr const char* kGeneral = "/rest/2.0/ocr/v1/general_basic";
constexpr const char* kAccurate = "/rest/2.0/ocr/v1/accurate_basic";
// Letters and digits only: escaping leaves these values as they are, so a plain search finds them
// in a message even if a whole URL leaked into it.
constexpr const char* kAk = "AkSecret1";
constexpr const char* kSk = "SkSecret2";
constexpr const char* kToken = "TokSecret3";

ScriptedReply reply_with(int status, const std::string& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body;
  return reply;
}

// Answers the token path with `token` and every other path with `recognition`.
FakeOcrService::Handler script(ScriptedReply token, ScriptedReply recognition) {
  // Captures copies, because the handler is called long after the parameters of script() are gone.
  return [=](const RecordedRequest& request) {
    return request.path == "/oauth/2.0/token" ? token : recognition;
  };
}

void expect_no_secrets(const std::string& message) {
  for (const char* secret : {kAk, kSk, kToken}) {
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

class BaiduorcTest : public ::testing::Test {
 protected:
  // service_ is built from loopback_, so loopback_ must stay declared before it. The image holds
  // plain text, which is enough because the client sends the bytes without decoding them.
  BaiduorcTest() : service_{loopback_.host(), loopback_.ca_file()} {
    image_ = dir_.file("1.png");
    testing::write_file(image_, "not really a png");
  }

  // Counts both endpoints but not the token path, so zero means no picture was sent whichever mode
  // was in use.
  size_t recognition_requests() const {
    return loopback_.service().requests_to(kGeneral).size() +
           loopback_.service().requests_to(kAccurate).size();
  }

  LoopbackService loopback_;
  OcrService service_;
  TempDir dir_;
  std::string image_;
};

// Only 1 selects the general endpoint. Zero, negatives and both ends of the int64_t range all go
// to the accurate one, so no value of MS is rejected.
TEST_F(BaiduorcTest, PrecisionModeChoosesTheEndpoint) {
  const std::pair<int64_t, const char*> cases[] = {
      {1, kGeneral},
      {2, kAccurate},
      {0, kAccurate},
      {3, kAccurate},
      {-1, kAccurate},
      {std::numeric_limits<int64_t>::min(), kAccurate},
      {std::numeric_limits<int64_t>::max(), kAccurate},
  };
  for (const auto& [ms, path] : cases) {
    Baiduorc ocr(kAk, kSk, ms, service_);
    ASSERT_TRUE(ocr.get_text(image_).has_value());
    EXPECT_EQ(loopback_.service().requests().back().path, path) << "MS " << ms;
  }
  // With service_ in third place the delegating constructor is chosen, which fills in kDefaultMS.
  Baiduorc by_default(kAk, kSk, service_);
  ASSERT_TRUE(by_default.get_text(image_).has_value());
  EXPECT_EQ(loopback_.service().requests().back().path, kGeneral);
}

TEST_F(BaiduorcTest, TokenRequestCarriesTheKeysInTheQueryEscapedOnlyWhereNeeded) {
  struct Case {
    std::string ak, sk, query_keys;
  };
  // Reserved characters and bytes outside ASCII become percent codes, such as '&' to %26 and a
  // space to %20, while "~-._" stays as it is. Empty keys are still sent, as empty values.
  const Case cases[] = {
      {"AbC123", "xYz789", "client_id=AbC123&client_secret=xYz789"},
      {"a&b=c", "d#e f+g", "client_id=a%26b%3Dc&client_secret=d%23e%20f%2Bg"},
      {"\xE5\xAF\x86", "~-._", "client_id=%E5%AF%86&client_secret=~-._"},
      {"", "", "client_id=&client_secret="},
  };
  for (const Case& c : cases) {
    Baiduorc ocr(c.ak, c.sk, 1, service_);
    EXPECT_TRUE(ocr.has_token());
    // No get_text() has run on this client, so the latest request is the one its constructor made.
    const RecordedRequest token = loopback_.service().requests().back();
    EXPECT_EQ(token.method, "GET");
    EXPECT_EQ(token.path, "/oauth/2.0/token");
    EXPECT_EQ(token.query, "grant_type=client_credentials&" + c.query_keys);
    EXPECT_TRUE(token.body.empty());
    EXPECT_EQ(token.headers.count("content-type"), 0u);
  }
}

TEST_F(BaiduorcTest, RecognitionRequestCarriesTheTokenAndOneFormField) {
  struct Case {
    std::string token, query;
  };
  // The empty token is the edge case: it counts as a token, so the request goes out with
  // "access_token=" and nothing after it.
  const Case cases[] = {
      {kToken, std::string("access_token=") + kToken},
      {"", "access_token="},
      {"a b+c/d", "access_token=a%20b%2Bc%2Fd"},
  };
  for (const Case& c : cases) {
    loopback_.service().set_handler(
        script(testing::token_reply(c.token), testing::words_reply({})));
    Baiduorc ocr(kAk, kSk, 1, service_);
    ASSERT_TRUE(ocr.get_text(image_).has_value());
    const RecordedRequest request = loopback_.service().requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kGeneral);
    EXPECT_EQ(request.query, c.query);
    std::set<std::string> names;
    for (const auto& header : request.headers) names.insert(header.first);
    // Comparing the whole set of names means an extra header, such as a user agent, fails the test
    // just as an absent one does.
    EXPECT_EQ(names, (std::set<std::string>{"accept", "content-length", "content-type", "host"}));
    EXPECT_EQ(request.headers.find("content-type")->second, "application/x-www-form-urlencoded");
  }
}

TEST_F(BaiduorcTest, ImageTravelsAsBase64WithOnlyPlusSlashAndEqualsEscaped) {
  // In the second case "foo" encodes to "Zm9v", and the bits of FB FF split into 62, 63 and 60,
  // giving "+/8" and one '=' of padding; escaped, that is %2B%2F8%3D. The last case passes its
  // length because the data starts with a NUL, which would otherwise end the literal at once.
  const std::pair<std::string, std::string> cases[] = {
      {"", "image="},
      {"foo\xfb\xff", "image=Zm9v%2B%2F8%3D"},
      {"\xfb\xff\xbf\xfb\xff\xbf", "image=%2B%2F%2B%2F%2B%2F%2B%2F"},
      {std::string("\0\x10\x83", 3), "image=ABCD"},
  };
  Baiduorc ocr(kAk, kSk, 2, service_);
  for (const auto& [bytes, body] : cases) {
    testing::write_file(image_, bytes);
    ASSERT_TRUE(ocr.get_text(image_).has_value());
    EXPECT_EQ(loopback_.service().requests().back().body, body);
  }

  // A real picture follows the hand-made bytes. PNG is lossless, so after decoding what the
  // service received, the largest difference over all pixels must be exactly 0.
  cv::Mat picture(40, 300, CV_8UC3, cv::Scalar(250, 250, 250));
  picture(cv::Rect(20, 10, 100, 20)).setTo(cv::Scalar(0, 0, 0));
  ASSERT_TRUE(cv::imwrite(image_, picture));
  ASSERT_TRUE(ocr.get_text(image_).has_value());
  cv::Mat received = testing::decode_snapshot(loopback_.service().requests().back());
  ASSERT_EQ(received.size(), picture.size());
  EXPECT_EQ(cv::norm(received, picture, cv::NORM_INF), 0);
}

TEST_F(BaiduorcTest, APictureOfSeveralMegabytesWhoseBase64IsAllPlusAndSlashGetsThrough) {
  // A PNG signature and then bytes whose Base64 is "++++" and "////", 6.6 MB in all: escaped,
  // the body passes 26 MB, each of its characters but the field name three bytes long.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // The signature is 8 bytes; a ninth brings it to a multiple of three, so the later groups each
  // start on a Base64 boundary and no padding is needed.
  bytes.resize(9, '\0');
  while (bytes.size() < 6'600'000) bytes += "\xfb\xef\xbe\xff\xff\xff";
  testing::write_file(image_, bytes);
  Baiduorc ocr(kAk, kSk, 1, service_);
  ASSERT_TRUE(ocr.get_text(image_).has_value());

  const std::string body = loopback_.service().requests_to(kGeneral).back().body;
  // 6 bytes are "image=" and 12 are the first nine bytes in Base64, "iVBORw0KGgoA", where nothing
  // needs escaping. Every further 3 bytes become 4 characters of 3 bytes each. The loop stops at
  // 6,600,003 bytes, so the body is 18 + 2,199,998 * 12 = 26,399,994 bytes long.
  EXPECT_EQ(body.size(), 6 + 12 + (bytes.size() - 9) / 3 * 4 * 3);
  std::string encoded, received;
  ASSERT_TRUE(form_value(body, "image", encoded));
  ASSERT_TRUE(base64_decode(encoded, received));
  // A plain truth check keeps a mismatch from printing two strings of several megabytes.
  EXPECT_TRUE(received == bytes);
}

TEST_F(BaiduorcTest, RecognitionReplyIsReturnedUnchangedOrNothingOnFailureStatus) {
  // With status 200 any JSON value counts as a result, including the service's own error object
  // and a top-level array. Telling those apart is left to the caller.
  const std::string unchanged[] = {
      R"({"log_id":1,"words_result_num":1,"words_result":[{"words":"你好"}]})",
      R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})",
      R"([1,"two"])",
      "  {}\n",
  };
  for (const std::string& body : unchanged) {
    loopback_.service().set_handler(script(testing::token_reply(kToken), reply_with(200, body)));
    Baiduorc ocr(kAk, kSk, 1, service_);
    std::optional<RecognitionResult> result = ocr.get_text(image_);
    ASSERT_TRUE(result.has_value()) << body;
    EXPECT_EQ(*result, nlohmann::json::parse(body));
  }
  // The body here is valid JSON with a words_result list, so only the status can cause the empty
  // result. 400 and 599 are the two ends of the failure range.
  for (int status : {400, 404, 500, 599}) {
    loopback_.service().set_handler(
        script(testing::token_reply(kToken), reply_with(status, R"({"words_result":[]})")));
    Baiduorc ocr(kAk, kSk, 1, service_);
    EXPECT_FALSE(ocr.get_text(image_).has_value()) << status;
  }
}

TEST_F(BaiduorcTest, RecognitionFailsOnABodyThatIsNotJsonOrARequestThatFails) {
  // The balanced brackets are well-formed JSON and fail only through the nesting limit. The
  // redirect fails as a request, since its target is not https.
  const ScriptedReply failing[] = {
      reply_with(200, ""),
      reply_with(200, "<html>busy</html>"),
      reply_with(200, R"({"words_result":)"),
      reply_with(200, std::string(100'000, '[') + std::string(100'000, ']')),
      [] {
        ScriptedReply redirect = reply_with(302, "");
        redirect.headers = {{"Location", "http://127.0.0.1:9/elsewhere"}};
        return redirect;
      }(),
  };
  for (const ScriptedReply& reply : failing) {
    loopback_.service().set_handler(script(testing::token_reply(kToken), reply));
    Baiduorc ocr(kAk, kSk, 1, service_);
    ASSERT_TRUE(ocr.has_token());
    try {
      ocr.get_text(image_);
      // Reached only if get_text() returned. ADD_FAILURE records that without leaving the loop, so
      // the remaining replies are still tried.
      ADD_FAILURE() << "no error for a reply of " << reply.body.size() << " bytes";
    } catch (const Error& error) {
      expect_no_secrets(error.what());
    }
  }
}

TEST_F(BaiduorcTest, UnreadableImageFailsBeforeAnythingIsSent) {
  Baiduorc ocr(kAk, kSk, 1, service_);
  // One path does not exist and the other is a directory: both must end as an Error from reading
  // the file.
  for (const std::string& path : {dir_.file("absent.png"), dir_.path()}) {
    EXPECT_THROW(ocr.get_text(path), Error) << path;
  }
  EXPECT_EQ(recognition_requests(), 0u);
}

// The service is destroyed on return, so the port it had been given no longer has it listening and
// a connection there is refused.
int closed_port() {
  LoopbackService gone;
  return gone.service().port();
}

TEST_F(BaiduorcTest, WithoutATokenRecognitionFailsAndSendsNothing) {
  TestCa other_ca;
  testing::write_file(dir_.file("other-ca.pem"), other_ca.cert_pem());
  TestCa ca;
  testing::write_file(dir_.file("ca.pem"), ca.cert_pem());
  // Its certificate comes from a CA the client will be given, but names "ocr.example" instead of
  // the address connected to, so only the name check can fail.
  FakeOcrService misnamed(ca.issue_server_cert({"ocr.example"}, {}));
  const OcrService refused{"127.0.0.1:" + std::to_string(closed_port()), loopback_.ca_file()};

  struct Case {
    const char* what;
    ScriptedReply token;
    OcrService service;
    std::string failure;
  };
  const std::string refused_text = "the token request was refused with HTTP ";
  const std::string unusable = "the token reply held no access token";
  const std::string not_object = "the token reply was not a JSON object";
  // The 401 and 500 replies carry a usable access_token on purpose: the status must rule them out
  // before the body is read. The last three cases never get as far as a reply, because the
  // connection or the certificate check fails first.
  const Case cases[] = {
      {"401", reply_with(401, R"({"access_token":"x"})"), service_, refused_text + "401"},
      {"500", reply_with(500, R"({"access_token":"x"})"), service_, refused_text + "500"},
      {"not JSON", reply_with(200, "access_token=x"), service_, not_object},
      {"empty", reply_with(200, ""), service_, not_object},
      {"array", reply_with(200, R"(["access_token"])"), service_, not_object},
      {"deep", reply_with(200, std::string(100'000, '[')), service_, not_object},
      {"no member", reply_with(200, R"({"expires_in":1})"), service_, unusable},
      {"number", reply_with(200, R"({"access_token":12})"), service_, unusable},
      {"null", reply_with(200, R"({"access_token":null})"), service_, unusable},
      {"refused", testing::token_reply(kToken), refused,
       "the token request failed: could not connect to " + refused.api_host},
      {"untrusted CA",
       testing::token_reply(kToken),
       {loopback_.host(), dir_.file("other-ca.pem")},
       "the token request failed: the server's certificate did not verify"},
      {"wrong name",
       testing::token_reply(kToken),
       {misnamed.host(), dir_.file("ca.pem")},
       "the token request failed: the server's certificate did not verify"},
  };
  for (const Case& c : cases) {
    loopback_.service().set_handler(script(c.token, testing::words_reply({"x"})));
    Baiduorc ocr(kAk, kSk, 1, c.service);
    EXPECT_FALSE(ocr.has_token()) << c.what;
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason may
    // go on after the expected part.
    EXPECT_EQ(ocr.token_failure().rfind(c.failure, 0), 0u) << c.what << ": " << ocr.token_failure();
    expect_no_secrets(ocr.token_failure());
    try {
      ocr.get_text(image_);
      ADD_FAILURE() << c.what << ": get_text did not fail";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), "no access token was obtained: " + ocr.token_failure());
    }
  }
  // Checked after the loop, so it covers all the cases together.
  EXPECT_EQ(recognition_requests(), 0u);
  EXPECT_TRUE(misnamed.requests().empty());
}

TEST_F(BaiduorcTest, RedactMasksEverySecretWholeEvenWhenOneHoldsAnother) {
  struct Case {
    std::string ak, sk, token, text, redacted;
  };
  // In the second case masking "abc" first would turn "abcdef" into "***def" and show half of the
  // secret key. In the third the token contains both keys and must still become a single mask. The
  // fourth has an empty key and an empty token, which are skipped, and "s" is masked even inside
  // "secret". In the last all three secrets are "k": the first pass masks everything and the other
  // two find nothing.
  const Case cases[] = {
      {"key", "secret", "tok", "key secret tok keysecret", "*** *** *** ******"},
      {"abc", "abcdef", "t", "sk abcdef ak abc", "sk *** ak ***"},
      {"abc", "xyz", "tok-abc-xyz-1", "token tok-abc-xyz-1, ak abc", "token ***, ak ***"},
      {"", "s", "", "no secret here but s", "no ***ecret here but ***"},
      {"k", "k", "k", "kkk", "*********"},
  };
  for (const Case& c : cases) {
    loopback_.service().set_handler(
        script(testing::token_reply(c.token), testing::words_reply({})));
    Baiduorc ocr(c.ak, c.sk, 1, service_);
    EXPECT_EQ(ocr.redact(c.text), c.redacted) << c.text;
  }
}

// The one reading of `words_result` both programs use: every entry keeps its place, and one
// without string `words` is a gap the caller decides about.
TEST(WordsOfReply, KeepsEachEntryInItsPlace) {
  using Words = std::vector<std::optional<std::string>>;
  // An empty string is a word, not a gap, while a number, an absent member and a bare string each
  // leave a gap. An empty list gives an empty vector; an object in the list's place, an error
  // reply or a top-level array gives nothing at all.
  const std::pair<const char*, std::optional<Words>> cases[] = {
      {R"({"words_result":[{"words":"上"},{"words":"下"}]})", Words{"上", "下"}},
      {R"({"words_result":[]})", Words{}},
      {R"({"words_result":[{"words":""},{"words":7},{},"x",{"words":"下"}]})",
       Words{"", std::nullopt, std::nullopt, std::nullopt, "下"}},
      {R"({"words_result":{"words":"上"}})", std::nullopt},
      {R"({"error_code":18,"error_msg":"Open api qps request limit reached"})", std::nullopt},
      {R"([{"words":"上"}])", std::nullopt},
  };
  for (const auto& [body, words] : cases) {
    EXPECT_EQ(words_of_reply(RecognitionResult::parse(body)), words) << body;
  }
  EXPECT_EQ(words_of_reply(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace subtext
