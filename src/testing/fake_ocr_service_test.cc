/*
 * Checks the test fixtures themselves, so that other tests can rely on them. Real HTTPS requests
 * go through HttpsClient to a LoopbackService, and what the service recorded is compared with what
 * was sent. The other tests cover decoding a picture from a request body, the error for a port in
 * use, certificate trust and the life of a temp directory. Each test builds its own fixtures and
 * shares no state with the others.
 */
#include "ocr/web_encoding.h"
#include "testing/fake_ocr_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "ocr/https_client.h"

namespace subtext::testing {
namespace {

TEST(FakeOcrService, RecordsTheRequestAndAnswersThroughTheHandler) {
  LoopbackService loopback;
  loopback.service().set_handler([](const RecordedRequest&) {
    ScriptedReply reply;
    reply.status = 201;
    reply.body = "made";
    return reply;
  });
  HttpsClient client(loopback.ca_file());
  // The query holds an escape, a plus sign and a name without a value, and the body holds %2B.
  // Decoding any of them would change the text, so the checks below prove they are recorded raw.
  HttpReply reply = client.post_form("https://" + loopback.host() + "/a/b?x=%41+b&y", "k=v%2B");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "made");

  std::vector<RecordedRequest> seen = loopback.service().requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/a/b");
  EXPECT_EQ(seen[0].query, "x=%41+b&y");
  EXPECT_EQ(seen[0].body, "k=v%2B");
  EXPECT_EQ(seen[0].headers.count("content-type"), 1u);
  // The map compares names case-sensitively, so this looks for exactly the upper-case key.
  EXPECT_EQ(seen[0].headers.count("REMOTE_ADDR"), 0u);
  EXPECT_EQ(loopback.service().requests_to("/a/b").size(), 1u);
  // "/a" is a prefix of the recorded "/a/b", so an empty result shows that the whole path must
  // match.
  EXPECT_TRUE(loopback.service().requests_to("/a").empty());
}

TEST(FakeOcrService, DecodesTheSnapshotOfARecognitionRequest) {
  // Unequal sides and three different channel values make swapped dimensions or channels show up.
  // PNG is lossless, so the largest difference must be exactly 0.
  cv::Mat picture(6, 9, CV_8UC3, cv::Scalar(10, 200, 30));
  std::vector<unsigned char> png;
  ASSERT_TRUE(cv::imencode(".png", picture, png));
  RecordedRequest request;
  // Base64 may contain '+', '/' and '=', which have meanings of their own in a form body, hence
  // the escaping.
  request.body = "image=" + url_escape(base64_encode(std::string(png.begin(), png.end())));
  cv::Mat decoded = decode_snapshot(request);
  ASSERT_EQ(decoded.size(), picture.size());
  EXPECT_EQ(cv::norm(decoded, picture, cv::NORM_INF), 0);

  EXPECT_TRUE(decode_snapshot(RecordedRequest{}).empty());
  request.body = "image=bm90IGFuIGltYWdl";
  EXPECT_TRUE(decode_snapshot(request).empty());
}

TEST(FakeOcrService, ABusyPortIsNamedWithTheSystemsReason) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the zeroed address is 0, so bind lets the system pick one, and getsockname then
  // writes the chosen port back into the address.
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  LoopbackService first;
  // Held by another process's listener, as on a busy machine, and by another fake service.
  for (const int port : {static_cast<int>(ntohs(address.sin_port)), first.service().port()}) {
    try {
      LoopbackService busy(port);
      // Reached only if the constructor did not throw. ADD_FAILURE does not end the test, so the
      // second port is still tried.
      ADD_FAILURE() << "listened on busy port " << port;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "fake OCR service: cannot listen on 127.0.0.1 at port " +
                                           std::to_string(port) + ": " + std::strerror(EADDRINUSE));
    }
  }
  close(holder);
}

TEST(TestCa, IssuesCertificatesThatOnlyItsOwnTrustStoreAccepts) {
  LoopbackService loopback;
  TestCa other;
  TempDir dir;
  write_file(dir.file("other.pem"), other.cert_pem());
  HttpsClient trusting(loopback.ca_file());
  HttpsClient distrusting(dir.file("other.pem"));
  std::string url = "https://" + loopback.host() + "/";
  // Both clients ask the same service for the same URL, so only their trust stores can make the
  // results differ.
  EXPECT_TRUE(trusting.get(url).ok);
  EXPECT_FALSE(distrusting.get(url).ok);
}

TEST(TempDir, EnteringMovesTheWorkingDirectoryAndLeavingRemovesIt) {
  // Declared outside the block and assigned as a copy, because the directory object is gone when
  // the last check runs.
  std::string path;
  {
    TempDir dir(/*enter=*/true);
    path = dir.path();
    // The relative name lands in the temp directory only because the process has moved there; the
    // checks then find it by its full path.
    write_file("1.png", "x");
    EXPECT_TRUE(file_exists(dir.file("1.png")));
    EXPECT_EQ(read_file(dir.file("1.png")), "x");
  }
  EXPECT_FALSE(file_exists(path));
}

}  // namespace
}  // namespace subtext::testing
