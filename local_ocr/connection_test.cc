// The service over raw TLS connections: whatever bytes a client sends, each request it can
// tell apart gets one reply, and nothing after a request it cannot read is taken as a request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "ocr/web_encoding.h"
#include "test_support.h"

namespace subtext::local_ocr::testing {
namespace {

struct Reply {
  int status = 0;
  std::string body;
};

// Sends `bytes` over one TLS connection checked against `ca_file`, optionally tells the
// service that nothing more will come (close_notify), and collects everything until the
// service closes the connection. Fails the test when the service keeps it open for 20 s.
std::string exchange(int port, const std::string& ca_file, const std::string& bytes,
                     bool half_close) {
  // With SSL_VERIFY_PEER the handshake fails unless the service's certificate chains to ca_file,
  // so a wrong certificate shows up as a failed connection.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The limit holds for each receive on the socket. It has to stay well above the service's own
  // timeout, or the test would give up before a late reply such as 408 arrives.
  timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  SSL* ssl = SSL_new(ctx);
  // Chain checking alone would accept a certificate issued for another host. This also demands
  // that it names the address being connected to.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  SSL_set_fd(ssl, fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      SSL_connect(ssl) != 1) {
    ADD_FAILURE() << "no TLS connection to the service";
  } else {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      // A failed write is not a test failure in itself: the service may refuse a request and close
      // before it has taken all the bytes, and what it replied is still read below.
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    // This one call sends close_notify without waiting for the peer's, so replies can still be
    // read afterwards.
    if (half_close) SSL_shutdown(ssl);
    char buffer[4096];
    for (;;) {
      // Cleared so that an EAGAIN left by an earlier call is not mistaken for a read that timed
      // out.
      errno = 0;
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        const int error = SSL_get_error(ssl, n);
        // A closed connection ends the exchange; a read that timed out means it stayed open.
        EXPECT_FALSE(error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))
            << "the service kept the connection open";
        break;
      }
      received.append(buffer, static_cast<size_t>(n));
    }
  }
  // OpenSSL keeps its error queue per thread, and SSL_get_error looks at it. Errors left from this
  // connection could make the next exchange misjudge its own result.
  ERR_clear_error();
  SSL_free(ssl);
  // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it.
  close(fd);
  SSL_CTX_free(ctx);
  return received;
}

// Splits what came back into HTTP/1.1 replies, each framed by its Content-Length.
std::vector<Reply> replies_in(const std::string& bytes) {
  std::vector<Reply> replies;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t head_end = bytes.find("\r\n\r\n", at);
    // Each round must start exactly at a status line. Stray bytes between replies, or a body
    // longer than its declared length, therefore fail the test here.
    if (head_end == std::string::npos || bytes.compare(at, 9, "HTTP/1.1 ") != 0) {
      ADD_FAILURE() << "not a reply: " << bytes.substr(at, 80);
      break;
    }
    std::string head = bytes.substr(at, head_end - at);
    // Header names may come in any case, so the head is searched in lower case. The body is cut
    // from the untouched bytes.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t length_at = head.find("\r\ncontent-length: ");
    // The searched text, line break included, is 18 characters long, so the number starts 18
    // further on. Without the header the body counts as empty, and a body sent all the same is
    // then reported as no reply.
    const size_t length =
        length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 18));
    // "HTTP/1.1 " takes nine characters, which puts the three status digits at offset 9.
    replies.push_back({std::stoi(head.substr(9, 3)), bytes.substr(head_end + 4, length)});
    at = head_end + 4 + length;
  }
  return replies;
}

// A newline at the end adds no empty line, and an empty text gives an empty list, so a silent
// service compares equal to no logs.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::string kToken = "/oauth/2.0/token";
const std::string kGeneral = "/rest/2.0/ocr/v1/general_basic";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
// The header lines the cloud service's Node.js SDK sends after its request line.
const std::string kSdkHeaders = "Host: aip.baidubce.com\r\n" + kForm +
                                "content-length: 7\r\nConnection: keep-alive\r\n\r\nimage=x";

// Runs each case over a connection of its own against one shared service, and compares the reply
// statuses and the log lines with the expected lists. The service's short timeout lets the case of
// a waiting client end in 408 long before exchange gives up.
TEST(ConnectionTest, EachRequestGetsOneReplyAndNoHeaderIsARequest) {
  RunningService service(/*timeout_s=*/2);
  const std::string grant =
      "grant_type=client_credentials&client_id=" + kClientId + "&client_secret=" + kClientSecret;
  // A complete, valid token request. It serves both as the good request before surplus bytes and
  // as a link in the pipeline.
  const std::string token_form = "POST " + kToken + " HTTP/1.1\r\nHost: x\r\n" + kForm +
                                 "Content-Length: " + std::to_string(grant.size()) + "\r\n\r\n" +
                                 grant;
  struct Case {
    std::string name;
    std::string bytes;
    bool half_close;                // the client says it will send nothing more
    std::vector<int> statuses;      // of the replies, in order
    std::vector<std::string> logs;  // the service's log lines, in order
  };
  // Where half_close is false, the service has to end the connection of its own accord, as after a
  // request it cannot read. Where it is true, the client ends its side after the last byte.
  // Several malformed cases carry more header lines after the bad part, and the single status and
  // log line expected for them show that none of those is taken as a new request. A 200 from the
  // recognition path does not mean success, since its errors travel in the body.
  const std::vector<Case> cases = {
      {"request line with a space in its target",
       "POST " + kGeneral + "?a=b c HTTP/1.1\r\n" + kSdkHeaders,
       false,
       {400},
       {"malformed request 400"}},
      {"request line without a version",
       "GET " + kToken + "\r\nHost: x\r\n\r\n",
       false,
       {400},
       {"malformed request 400"}},
      {"the SDK's request line with a second '?'",
       "POST " + kGeneral + "?aipSdk=node&access_token=24.nothing?aipSdk=node HTTP/1.1\r\n" +
           kSdkHeaders,
       true,
       {200},
       {"POST " + kGeneral + " 200"}},
      {"huge header",
       "GET " + kToken + " HTTP/1.1\r\nX-Big: " + std::string(40000, 'a') + "\r\nHost: x\r\n\r\n",
       false,
       {431},
       {"malformed request 431"}},
      {"bad Content-Length",
       "POST " + kToken + " HTTP/1.1\r\nContent-Length: 1x\r\n\r\n1x",
       false,
       {400},
       {"malformed request 400"}},
      {"body shorter than its length, client waits",
       "POST " + kToken + " HTTP/1.1\r\n" + kForm + "Content-Length: 100\r\n\r\n" + grant,
       false,
       {408},
       {"malformed request 408"}},
      {"body shorter than its length, client gives up",
       "POST " + kToken + " HTTP/1.1\r\n" + kForm + "Content-Length: 100\r\n\r\n" + grant,
       true,
       {400},
       {"malformed request 400"}},
      {"body longer than its length: the surplus is one bad request",
       token_form + "surplus\r\nHost: x\r\nContent-Type: y\r\n\r\n",
       false,
       {200, 400},
       {"POST " + kToken + " 200", "malformed request 400"}},
      {"body over the bound",
       "POST " + kGeneral + "?access_token=x HTTP/1.1\r\n" + kForm +
           "Content-Length: 99999999\r\n\r\nimage=",
       false,
       {200},
       {"POST " + kGeneral + " 200"}},
      {"pipelined requests",
       "GET " + kToken + "?" + grant + " HTTP/1.1\r\nHost: x\r\n\r\n" + token_form + "POST " +
           kGeneral + "?access_token=x HTTP/1.1\r\n" + kForm + "Content-Length: 0\r\n\r\n" +
           "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n",
       true,
       {200, 200, 200, 404},
       {"GET " + kToken + " 200", "POST " + kToken + " 200", "POST " + kGeneral + " 200",
        "GET /nothing 404"}},
      {"a request asking to close ends the connection",
       "GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n",
       false,
       {404},
       {"GET /nothing 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const std::vector<Reply> replies =
        replies_in(exchange(service.port(), service.ca_file(), c.bytes, c.half_close));
    // Fetching the text also ends the capture, which must happen in each round before the next one
    // can start.
    const std::vector<std::string> logs = lines_of(::testing::internal::GetCapturedStderr());
    std::vector<int> statuses;
    for (const Reply& reply : replies) {
      statuses.push_back(reply.status);
      EXPECT_EQ(reply.body.front(), '{') << reply.body;
    }
    // Whole lists are compared, so a missing reply, an extra one and a wrong order all fail.
    EXPECT_EQ(statuses, c.statuses);
    EXPECT_EQ(logs, c.logs);
  }
}

}  // namespace
}  // namespace subtext::local_ocr::testing
