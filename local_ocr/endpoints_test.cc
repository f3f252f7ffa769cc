// The endpoints without the transport: tokens and the split of a recognition into what is
// answered at once and what needs the reader.
#include "endpoints.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ocr/web_encoding.h"
#include "test_support.h"

namespace subtext::local_ocr::testing {
namespace {

using nlohmann::json;

class EndpointsTest : public ::testing::Test {
 protected:
  std::string grant() {
    const WireReply reply = endpoints_.answer(
        {"GET", "/oauth/2.0/token?grant_type=client_credentials&client_id=" + kClientId +
                    "&client_secret=" + kClientSecret});
    return json::parse(reply.json).at("access_token");
  }
  json recognise(const std::string& token) {
    const std::string body =
        "image=" +
        url_escape(base64_encode(png_bytes(cv::Mat(20, 40, CV_8UC3, cv::Scalar(9, 9, 9)))));
    return json::parse(
        endpoints_.answer({"POST", "/rest/2.0/ocr/v1/general_basic?access_token=" + token, body})
            .json);
  }

  Endpoints endpoints_{{kClientId, kClientSecret, 2000, 3600},
                       [](const cv::Mat&) { return std::vector<std::string>{"行"}; }};
};

// Clients share one pair, so they cannot be told apart: a client that asks for many tokens must
// not cost the others theirs.
TEST_F(EndpointsTest, ManyGrantsLeaveEarlierTokensValid) {
  const std::string first = grant();
  for (int i = 0; i < 5000; ++i) grant();
  EXPECT_EQ(recognise(first).value("words_result_num", -1), 1);
}

TEST_F(EndpointsTest, OnlyTokensItGrantedAreValid) {
  const std::string token = grant();
  std::string forged = token;
  forged[5] = forged[5] == 'a' ? 'b' : 'a';
  const std::string other_key =
      Endpoints({kClientId, kClientSecret}, nullptr)
          .answer({"GET", "/oauth/2.0/token?grant_type=client_credentials&client_id=" + kClientId +
                              "&client_secret=" + kClientSecret})
          .json;
  for (const std::string& bad :
       {forged, token.substr(0, token.size() - 1), std::string("24."), std::string(""),
        json::parse(other_key).at("access_token").get<std::string>()}) {
    EXPECT_EQ(recognise(bad).value("error_code", 0), 110) << bad;
  }
  EXPECT_EQ(recognise(token).value("words_result_num", -1), 1);
}

}  // namespace
}  // namespace subtext::local_ocr::testing
