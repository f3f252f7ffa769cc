/*
 * Sends real HTTPS requests from HttpsClient to local fake services and checks both ends: the
 * HttpReply the caller gets, and the requests the service recorded. A test that needs special
 * replies sets its handler before the first request; the others rely on the service's stock
 * answer. Clients are given the CA file that matches the service, except where a failed
 * verification is the point. Many URLs carry a marked query, so that an error message quoting it
 * can be caught.
 */
#include "ocr/https_client.h"

#include <gtest/gtest.h>

#include <set>

#include "testing/fake_ocr_service.h"

namespace subtext {
namespace {

using testing::CertAndKey;
using testing::FakeOcrService;
using testing::LoopbackService;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::TempDir;
using testing::TestCa;

// The two values are the marks that expect_no_query searches for, so change them together;
// otherwise the check passes without testing anything. The leading '?' lets the constant be
// appended straight to a path.
constexpr const char* kSecretQuery = "?client_secret=Sec4etQ&access_token=T0kenQ";

// The location goes out as given, so the caller picks the scheme of the target by passing an
// absolute URL.
ScriptedReply redirect_to(const std::string& location) {
  ScriptedReply reply;
  reply.status = 302;
  reply.headers = {{"Location", location}};
  return reply;
}

void expect_no_query(const HttpReply& reply) {
  EXPECT_EQ(reply.error.find("Sec4etQ"), std::string::npos) << reply.error;
  EXPECT_EQ(reply.error.find("T0kenQ"), std::string::npos) << reply.error;
}

// The header names are compared as whole sets, so an extra header such as "expect" or "user-agent"
// fails the test just as a missing one does.
TEST(HttpsClient, SendsOnlyItsOwnHeadersAndNeverWaitsForContinue) {
  LoopbackService loopback;
  HttpsClient client(loopback.ca_file());
  std::string url = "https://" + loopback.host() + "/p";
  ASSERT_TRUE(client.get(url).ok);
  // Size 0 shows that an empty form is still a POST with a content-length. 3 MiB is large enough
  // for libcurl to ask for a 100-continue if perform did not blank the "Expect:" header.
  for (size_t size : {size_t{0}, size_t{10}, size_t{3} << 20}) {
    HttpReply reply = client.post_form(url, std::string(size, 'a'));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
  }
  std::vector<RecordedRequest> seen = loopback.service().requests();
  // One GET and three POSTs. This is an assertion because the lines below index seen[0] to
  // seen[3].
  ASSERT_EQ(seen.size(), 4u);
  auto names = [](const RecordedRequest& request) {
    std::set<std::string> names;
    for (const auto& header : request.headers) names.insert(header.first);
    return names;
  };
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(names(seen[0]), (std::set<std::string>{"accept", "host"}));
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(names(seen[i]),
              (std::set<std::string>{"accept", "content-length", "content-type", "host"}));
    EXPECT_EQ(seen[i].headers.find("content-type")->second, "application/x-www-form-urlencoded");
  }
  EXPECT_EQ(seen[3].body.size(), size_t{3} << 20);
}

TEST(HttpsClient, FollowsRedirectsOnlyToHttpsAndOnlySoOften) {
  LoopbackService loopback;
  const std::string base = "https://" + loopback.host();
  const std::string plain = "http://" + loopback.host();
  loopback.service().set_handler([&](const RecordedRequest& request) {
    if (request.path == "/to-https") return redirect_to(base + "/final?x=1");
    if (request.path == "/to-http") return redirect_to(plain + "/final");
    // Each hop puts another "n=" before the query it received, so the redirect target keeps
    // changing and the chain ends only at the client's limit.
    if (request.path == "/loop") return redirect_to(base + "/loop?n=" + request.query);
    ScriptedReply reply;
    reply.body = "arrived";
    return reply;
  });
  HttpsClient client(loopback.ca_file());

  HttpReply followed = client.get(base + "/to-https" + kSecretQuery);
  ASSERT_TRUE(followed.ok) << followed.error;
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");

  struct Case {
    std::string path;
    std::string error;
  };
  const Case refused[] = {
      {"/to-http", "redirect to a non-https address refused"},
      {"/loop", "more than 5 redirects"},
  };
  // The errors are compared in full, which also proves that nothing of the query was added to
  // them.
  for (const Case& c : refused) {
    HttpReply reply = client.get(base + c.path + kSecretQuery);
    EXPECT_FALSE(reply.ok) << c.path;
    EXPECT_EQ(reply.error, c.error);
    EXPECT_TRUE(reply.body.empty());
  }
  // The first request plus the five redirects that kMaxRedirects allows; the sixth redirect is
  // refused before it is sent.
  EXPECT_EQ(loopback.service().requests_to("/loop").size(), 6u);
  EXPECT_TRUE(loopback.service().requests_to("/final").size() == 1u);
}

// The service lives only for the length of this call, so the number returned belongs to a port it
// has just given up.
int closed_port() {
  LoopbackService gone;
  return gone.service().port();
}

TEST(HttpsClient, FailedRequestsSayWhyWithoutTheQuery) {
  TestCa ca;
  TestCa other_ca;
  TempDir dir;
  testing::write_file(dir.file("ca.pem"), ca.cert_pem());
  testing::write_file(dir.file("other-ca.pem"), other_ca.cert_pem());
  testing::write_file(dir.file("empty.pem"), "");
  FakeOcrService good(ca.issue_loopback_cert());
  // Signed by the CA that the client trusts, but for other names than the address dialled, so only
  // the host name check can reject it.
  FakeOcrService misnamed(ca.issue_server_cert({"ocr.example"}, {"127.0.0.2"}));
  const std::string refused_host = "127.0.0.1:" + std::to_string(closed_port());

  struct Case {
    const char* what;
    std::string ca_file;
    std::string host;
    std::string error;
  };
  // An empty ca_file selects the system's trust store, which does not hold the CA made for this
  // test. The last two cases fail in the constructor's load, and perform then returns that stored
  // error without connecting.
  const Case cases[] = {
      {"connection refused", dir.file("ca.pem"), refused_host,
       "could not connect to " + refused_host},
      {"untrusted CA", dir.file("other-ca.pem"), good.host(),
       "the server's certificate did not verify"},
      {"wrong host name", dir.file("ca.pem"), misnamed.host(),
       "the server's certificate did not verify"},
      {"system store", "", good.host(), "the server's certificate did not verify"},
      {"missing CA file", dir.file("absent.pem"), good.host(),
       "the trusted certificates could not be loaded"},
      {"CA file without certificates", dir.file("empty.pem"), good.host(),
       "the trusted certificates could not be loaded"},
  };
  for (const Case& c : cases) {
    HttpsClient client(c.ca_file);
    // Repeating the request shows the shared trust store stays as strict after first use.
    for (int round = 0; round < 3; ++round) {
      HttpReply reply = client.get("https://" + c.host + "/oauth/2.0/token" + kSecretQuery);
      EXPECT_FALSE(reply.ok) << c.what;
      // Only the start is compared, because describe_failure may append libcurl's own wording in
      // brackets.
      EXPECT_EQ(reply.error.rfind(c.error, 0), 0u) << c.what << ": " << reply.error;
      expect_no_query(reply);
    }
  }
  // A certificate is rejected during the TLS handshake, before any HTTP is sent, so the services
  // never see the path or the query.
  EXPECT_TRUE(good.requests().empty());
  EXPECT_TRUE(misnamed.requests().empty());
}

// Each request makes a new TLS context that takes its own reference to the store. Later rounds
// would break if freeing one context also freed the store.
TEST(HttpsClient, OneClientVerifiesEveryRequestWithTheSharedStore) {
  LoopbackService loopback;
  HttpsClient client(loopback.ca_file());
  for (int round = 0; round < 3; ++round) {
    HttpReply reply = client.post_form("https://" + loopback.host() + "/p", "image=");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200);
  }
  EXPECT_EQ(loopback.service().requests().size(), 3u);
}

TEST(HttpsClient, RefusesPlainHttpAddresses) {
  LoopbackService loopback;
  HttpsClient client(loopback.ca_file());
  HttpReply reply = client.get("http://" + loopback.host() + "/" + kSecretQuery);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "only https addresses are allowed");
  EXPECT_TRUE(loopback.service().requests().empty());
}

// The connection itself succeeds, so the total limit of 1,000 ms is what runs out, long before the
// 60,000 ms delay of the reply.
TEST(HttpsClient, GivesUpOnAServerThatNeverAnswers) {
  LoopbackService loopback;
  loopback.service().set_handler([](const RecordedRequest&) {
    ScriptedReply reply;
    reply.delay_ms = 60'000;
    return reply;
  });
  HttpsClient client(loopback.ca_file(), HttpsTimeouts{1'000, 1'000});
  HttpReply reply = client.get("https://" + loopback.host() + "/" + kSecretQuery);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "timed out waiting for " + loopback.host());
}

TEST(HttpsClient, RefusesABodyLargerThanTheCap) {
  LoopbackService loopback;
  loopback.service().set_handler([](const RecordedRequest& request) {
    ScriptedReply reply;
    // The cap is inclusive: 16,777,216 bytes pass, and one byte more makes collect_body stop the
    // transfer.
    reply.body.assign(HttpsClient::kMaxBody + (request.path == "/over" ? 1 : 0), 'j');
    return reply;
  });
  HttpsClient client(loopback.ca_file());
  HttpReply at_cap = client.get("https://" + loopback.host() + "/at");
  ASSERT_TRUE(at_cap.ok) << at_cap.error;
  EXPECT_EQ(at_cap.body.size(), HttpsClient::kMaxBody);
  HttpReply over = client.get("https://" + loopback.host() + "/over");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.error, "the reply was larger than 16 MiB");
  // Bytes collected before the overflow must not reach the caller; perform clears them on failure.
  EXPECT_TRUE(over.body.empty());
}

}  // namespace
}  // namespace subtext
