/*
 * Tests the service over real HTTPS as its clients meet it: token grants, recognition replies,
 * error codes and the message for a busy port. WireTest starts a RunningService for each test,
 * with a client that is given its CA file; token() obtains a grant, which recognition requests
 * then pass in the access_token query field. A picture travels as escaped Base64 in the image
 * field of a form body, and a refused recognition still has HTTP status 200, with an error_code in
 * its JSON. The query parser is tested directly, without a service.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/baiduorc.h"
#include "ocr/web_encoding.h"
#include "test_support.h"
#include "testing/temp_dir.h"

namespace subtext::local_ocr::testing {
namespace {

using nlohmann::json;

const char kGeneral[] = "/rest/2.0/ocr/v1/general_basic";
const char kAccurate[] = "/rest/2.0/ocr/v1/accurate_basic";

// The encoding of a small picture in `format` (".png", ".jpg", ".bmp") with its header changed
// to declare `side` x `side` pixels; its data still holds the small picture only.
std::string declaring(const std::string& format, int side) {
  std::vector<uchar> encoded;
  cv::imencode(format, cv::Mat(8, 8, CV_8UC3, cv::Scalar(90, 90, 90)), encoded);
  std::string b(encoded.begin(), encoded.end());
  // Overwrites `bytes` bytes from offset `at` with the value, most significant first when `big`.
  // 9000 is 0x2328, so four bytes become 00 00 23 28 when big and 28 23 00 00 otherwise.
  auto put = [&b](size_t at, uint32_t value, int bytes, bool big) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (big ? bytes - 1 - i : i);
      b[at + i] = static_cast<char>(value >> shift & 0xFF);
    }
  };
  if (format == ".bmp") {
    // A BMP holds its width at offset 18 and its height at 22, both little-endian.
    put(18, side, 4, false);
    put(22, side, 4, false);
  } else if (format == ".png") {  // the header chunk's checksum covers its type and data
    // After the 8-byte signature and the chunk's length and type (4 bytes each), the PNG header's
    // data starts at 16 with width and height.
    put(16, side, 4, true);
    put(20, side, 4, true);
    // CRC-32 bit by bit over bytes 12 to 28, the 4 of the type and 13 of data; it starts as all
    // ones and is stored inverted at 29. With a stale checksum the picture could be refused as
    // damaged instead of too large.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 12; i < 29; ++i) {
      crc ^= static_cast<unsigned char>(b[i]);
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    put(29, ~crc, 4, true);
  } else {  // the frame header of a baseline JPEG
    // The marker (2 bytes), segment length (2) and sample precision (1) come first, so the height
    // is at 5 and the width at 7, each two bytes, big-endian.
    const size_t sof = b.find("\xFF\xC0");
    put(sof + 5, side, 2, true);
    put(sof + 7, side, 2, true);
  }
  return b;
}

class WireTest : public ::testing::Test {
 protected:
  // Hands the status back unchecked, since callers also expect refusals. A body that is not JSON
  // makes parse() throw, which fails the test.
  json get(const std::string& path_and_query, long& status) {
    HttpReply reply = client_.get(service_.url(path_and_query));
    EXPECT_TRUE(reply.ok) << reply.error;
    status = reply.status;
    return json::parse(reply.body);
  }

  // Expects status 200 for refusals too: recognition errors are told apart by error_code alone.
  json post(const std::string& path_and_query, const std::string& body) {
    HttpReply reply = client_.post_form(service_.url(path_and_query), body);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
    return json::parse(reply.body);
  }

  std::string token() {
    long status = 0;
    json reply = get("/oauth/2.0/token?grant_type=client_credentials&client_id=" + kClientId +
                         "&client_secret=" + kClientSecret,
                     status);
    // at() throws when the grant was refused, so a test does not go on with an empty token.
    return reply.at("access_token").get<std::string>();
  }

  // Must stay declared before client_, whose initializer reads the CA file's path from it; the
  // client is also destroyed first, while the service still runs.
  RunningService service_;
  HttpsClient client_{service_.ca_file()};
};

TEST_F(WireTest, TokenGrantChecksThePair) {
  struct Case {
    std::string query;
    long status;
    std::string error;  // empty: a token is granted
  };
  const std::string good_id = "client_id=" + kClientId;
  const std::string good_secret = "client_secret=" + kClientSecret;
  // The grant type is judged before the pair: an empty query lacks both and gets 400, while a
  // right type with no pair gets 401. The secret with an "x" added shows that a matching prefix is
  // not enough.
  const std::vector<Case> cases = {
      {"grant_type=client_credentials&" + good_id + "&" + good_secret, 200, ""},
      {"grant_type=client_credentials&" + good_id + "&client_secret=wrong", 401, "invalid_client"},
      {"grant_type=client_credentials&client_id=wrong&" + good_secret, 401, "invalid_client"},
      {"grant_type=client_credentials&" + good_id + "&client_secret=" + kClientSecret + "x", 401,
       "invalid_client"},
      {"grant_type=client_credentials&" + good_id, 401, "invalid_client"},
      {"grant_type=client_credentials", 401, "invalid_client"},
      {"grant_type=password&" + good_id + "&" + good_secret, 400, "unsupported_grant_type"},
      {"", 400, "unsupported_grant_type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    long status = 0;
    json reply = get("/oauth/2.0/token?" + c.query, status);
    EXPECT_EQ(status, c.status);
    if (c.error.empty()) {
      EXPECT_GE(reply.at("access_token").get<std::string>().size(), 32u);
      EXPECT_GT(reply.at("expires_in").get<long long>(), 0);
    } else {
      EXPECT_EQ(reply.at("error"), c.error);
      EXPECT_FALSE(reply.contains("access_token"));
    }
  }
}

// The same grant by POST, with the fields in a form body (as the cloud service's Node.js SDK
// sends them) or in the query; the scope holds the word that SDK looks for.
TEST_F(WireTest, TokenGrantByPost) {
  const std::string grant =
      "grant_type=client_credentials&client_id=" + kClientId + "&client_secret=" + kClientSecret;
  struct Case {
    std::string query;
    std::string body;
    long status;
  };
  // Either place is enough for the fields, with the other left empty. The last row has a good pair
  // but no grant_type, hence 400 and not 401.
  const std::vector<Case> cases = {
      {"", grant, 200},
      {"?" + grant, "", 200},
      {"",
       "grant_type=client_credentials&client_id=" + url_escape(kClientId) +
           "&client_secret=" + url_escape(kClientSecret),
       200},
      {"", "grant_type=client_credentials&client_id=" + kClientId + "&client_secret=wrong", 401},
      {"", "client_id=" + kClientId + "&client_secret=" + kClientSecret, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " | " + c.body);
    HttpReply reply = client_.post_form(service_.url("/oauth/2.0/token" + c.query), c.body);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, c.status);
    const json body = json::parse(reply.body);
    if (c.status == 200) {
      EXPECT_GE(body.at("access_token").get<std::string>().size(), 32u);
      EXPECT_GT(body.at("expires_in").get<long long>(), 0);
      // The spaces on both sides make this a whole-word search that also matches at either end of
      // the scope; a longer word containing brain_all_scope does not count.
      EXPECT_NE((" " + body.at("scope").get<std::string>() + " ").find(" brain_all_scope "),
                std::string::npos);
    } else {
      EXPECT_FALSE(body.contains("access_token"));
    }
  }
}

// A field ends at '&' or at a further '?', which the cloud service's Node.js SDK puts after
// the token.
TEST(QueryFieldsTest, Table) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    std::string target;
    Fields fields;
  };
  // Fields are split before they are decoded, so %3F and %26 stay inside a value. Of a repeated
  // name the first value holds (24.x, not other). A field without '=' or with a broken escape is
  // dropped, but an empty name or value is kept, and '+' is not turned into a space.
  const std::vector<Case> cases = {
      {"/p", {}},
      {"/p?", {}},
      {"/p?a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"/p?aipSdk=node&access_token=24.ab-c?aipSdk=node",
       {{"aipSdk", "node"}, {"access_token", "24.ab-c"}}},
      {"/p?access_token=24.x?access_token=other", {{"access_token", "24.x"}}},
      {"/p?a=%3F%26&b", {{"a", "?&"}}},
      {"/p?a=%zz&b=1", {{"b", "1"}}},
      {"/p?a=x+y", {{"a", "x+y"}}},
      {"/p?=v&&k=", {{"", "v"}, {"k", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(query_fields(c.target), c.fields);
  }
}

TEST_F(WireTest, EachGrantGetsAFreshToken) { EXPECT_NE(token(), token()); }

TEST_F(WireTest, RecognitionWithoutAValidTokenIsRefused) {
  // The form and its picture are well-formed, so the token is the only reason left to refuse.
  const std::string body =
      "image=" + url_escape(base64_encode(png_bytes(cv::Mat(40, 80, CV_8UC3))));
  const std::string granted = token();
  for (const std::string path : {kGeneral, kAccurate}) {
    // The last two are near misses: a granted token with one character too many, and a granted
    // token under the wrong field name.
    const std::vector<std::string> queries = {"", "?access_token=", "?access_token=24.nonsense",
                                              "?access_token=" + granted + "0",
                                              "?token=" + granted};
    for (const std::string& query : queries) {
      SCOPED_TRACE(path + query);
      json reply = post(path + query, body);
      EXPECT_EQ(reply.at("error_code"), 110);
      EXPECT_FALSE(reply.contains("words_result"));
    }
  }
}

TEST_F(WireTest, BadBodiesGetErrorObjects) {
  const std::string query = std::string(kGeneral) + "?access_token=" + token();
  // One column over the 2000-pixel limit that RunningService sets; the accepted pictures at the
  // end of this test are exactly 2000 wide.
  const cv::Mat huge(10, 2001, CV_8UC3, cv::Scalar(0, 0, 0));
  struct Case {
    std::string name;
    std::string body;
    int code;
  };
  // The codes follow how far a body gets: 216101 when no image field can be read (a broken escape
  // as in %%% counts as none), 216200 when it is empty, 216201 when its content is not Base64 of
  // an accepted picture, and 216202 when the body or the picture is too large.
  const std::vector<Case> cases = {
      {"no form", "", 216101},
      {"no image field", "picture=abcd", 216101},
      {"empty image", "image=", 216200},
      {"not Base64", "image=%%%", 216101},
      {"Base64 alphabet broken", "image=ab*d", 216201},
      {"Base64 length", "image=abcde", 216201},
      {"padding inside", "image=ab%3D%3Dabcd", 216201},
      {"not a picture", "image=" + url_escape(base64_encode("plain text, no picture")), 216201},
      {"truncated picture",
       "image=" + url_escape(base64_encode(png_bytes(cv::Mat(40, 80, CV_8UC3)).substr(0, 60))),
       216201},
      {"picture too large", "image=" + url_escape(base64_encode(png_bytes(huge))), 216202},
      {"body too large", "image=" + std::string(size_t{3} << 20, 'A'), 216202},
      // Refused by what the header declares, before decoding would cost 243 MB.
      {"PNG declaring 9000x9000", "image=" + url_escape(base64_encode(declaring(".png", 9000))),
       216202},
      {"JPEG declaring 9000x9000", "image=" + url_escape(base64_encode(declaring(".jpg", 9000))),
       216202},
      {"BMP declaring 9000x9000", "image=" + url_escape(base64_encode(declaring(".bmp", 9000))),
       216202},
      {"a picture in another format",
       "image=" + url_escape(base64_encode(std::string("GIF89a") + std::string(40, '\0'))), 216201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json reply = post(query, c.body);
    EXPECT_EQ(reply.at("error_code"), c.code);
    EXPECT_TRUE(reply.at("error_msg").is_string());
  }
  // Each format the service takes, its header read as the picture is.
  for (const char* format : {".png", ".jpg", ".bmp"}) {
    SCOPED_TRACE(format);
    std::vector<uchar> encoded;
    cv::imencode(format, cv::Mat(40, 2000, CV_8UC3, cv::Scalar(30, 30, 30)), encoded);
    json reply = post(
        query, "image=" + url_escape(base64_encode(std::string(encoded.begin(), encoded.end()))));
    // Plain grey holds no text, so success is an empty result. The default of -1 turns an error
    // object into a failed comparison that prints the reply, not an exception.
    EXPECT_EQ(reply.value("words_result_num", -1), 0) << reply.dump();
    EXPECT_TRUE(reply.at("words_result").empty());
  }
}

TEST_F(WireTest, UnknownPathsGetAnErrorObject) {
  long status = 0;
  json reply = get("/rest/2.0/ocr/v1/nothing_here", status);
  // Unlike a refused recognition, an unknown path shows in the HTTP status as well as in the body.
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(reply.contains("error_code"));
}

TEST_F(WireTest, TheProgramsClientReadsALine) {
  subtext::testing::TempDir dir;
  const std::string image = dir.file("1.png");
  subtext::testing::write_file(image, png_bytes(render_line("请大家注意安全", 562, 38, 28)));
  const OcrService where{service_.host(), service_.ca_file()};
  for (int64_t ms : {1, 2}) {
    Baiduorc client(kClientId, kClientSecret, ms, where);
    ASSERT_TRUE(client.has_token()) << client.token_failure();
    std::optional<RecognitionResult> result = client.get_text(image);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->at("words_result_num"), 1);
    EXPECT_EQ(result->at("words_result").at(0).at("words"), "请大家注意安全");
  }
  // A refused grant leaves a client without a token; its constructor is not expected to throw.
  EXPECT_FALSE(Baiduorc(kClientId, "not the secret", where).has_token());
}

TEST_F(WireTest, ABusyPortIsNamedWithTheSystemsReason) {
  const std::string host = service_.host();
  // The fixture's service is listening on this port for the whole test, so a second bind to it has
  // to fail.
  const int port = std::stoi(host.substr(host.find(':') + 1));
  subtext::testing::TestCa ca;
  // A valid certificate and key leave the busy port as the only cause for the constructor to
  // throw.
  const subtext::testing::CertAndKey cert = ca.issue_loopback_cert();
  ServiceOptions options;
  options.cert_pem = cert.cert_pem;
  options.key_pem = cert.key_pem;
  options.port = port;
  try {
    // The constructor binds, so neither serve() nor a working reader is needed.
    Service second(options, [](const cv::Mat&) { return std::vector<std::string>{}; });
    ADD_FAILURE() << "listened on a busy port";
  } catch (const std::runtime_error& e) {
    // Compares the whole message, so the address, the port and the system's wording all have to be
    // there.
    EXPECT_EQ(std::string(e.what()), "cannot listen on " + host + ": " + std::strerror(EADDRINUSE));
  }
}

}  // namespace
}  // namespace subtext::local_ocr::testing
