// The page's server in this process, on a port of its own, spoken to over real sockets.
#include "serve/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "common/error.h"
#include "testing/loopback_socket.h"
#include "testing/temp_dir.h"
#include "testing/test_support.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using subtext::batch::testing::TessdataAt;
using subtext::testing::TempDir;

// A server over `dir`, answering on a thread of its own for the rest of the test program.
struct Running {
  explicit Running(const fs::path& dir) {
    auto job = std::make_unique<RunJob>(
        [](const Languages&) -> std::unique_ptr<OcrEngine> {
          throw Error("no engine in this test");
        },
        BatchSettings{});
    api = new Api(dir, std::move(job), "/nonexistent");
    server = new Server(*api);
    const std::string address = server->address();
    port = std::stoi(address.substr(address.find(':', 5) + 1));
    entry_token = address.substr(address.find("token=") + 6);
    std::thread([s = server] { s->run(); }).detach();
  }
  Api* api;
  Server* server;
  int port;
  std::string entry_token;
};

int connect_to(int port) {
  // Far beyond any deadline of the server's.
  const int fd = subtext::testing::connect_loopback(port, 20);
  if (fd < 0) ADD_FAILURE() << "cannot connect to port " << port;
  return fd;
}

// What the server sent on `fd` until it closed the connection or its reply's body was whole
// (a request with "Connection: close" gets the connection closed after it). "timed out" when
// neither came within the patience of connect_to().
std::string replies(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return got;
    if (n < 0) return errno == EAGAIN ? got + "timed out" : got + "reset";
    got.append(buffer, static_cast<size_t>(n));
  }
}

std::string round_trip(int port, const std::string& request) {
  const int fd = connect_to(port);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = replies(fd);
  close(fd);
  return got;
}

std::string post(const Running& server, const std::string& path, const std::string& token,
                 const std::string& body) {
  return round_trip(server.port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(server.port) + "\r\nX-Subtext-Token: " + token +
                                     "\r\nContent-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body);
}

std::string get(const Running& server, const std::string& target, const std::string& token) {
  return round_trip(
      server.port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                       "\r\nX-Subtext-Token: " + token + "\r\nConnection: close\r\n\r\n");
}

std::string status_of(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Renders a one-second 160x90 H.264 video at `path`; false when ffmpeg fails.
bool render_short_video(const std::string& path) {
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x90:d=1 "
      "-c:v libx264 -preset ultrafast '" +
      path + "'";
  return std::system(command.c_str()) == 0;
}

// The page's token, traded for the printed one.
std::string page_token(const Running& server) {
  const std::string reply = post(server, "/api/session", server.entry_token, "");
  const size_t at = reply.find("\"token\":\"");
  return at == std::string::npos ? "" : reply.substr(at + 9, 64);
}

// The printed address opens the page once; its token is traded once for the page's own, which
// is the only key to the API.
TEST(ServerTest, ThePrintedAddressWorksOnce) {
  TempDir dir;
  Running server(dir.path());
  const std::string entry = "/?token=" + server.entry_token;
  EXPECT_EQ(status_of(get(server, entry, "")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_of(get(server, "/api/videos", server.entry_token)), "HTTP/1.1 401 Unauthorized");
  const std::string token = page_token(server);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_NE(token, server.entry_token);
  const struct {
    const char* what;
    std::string target, token, status;
  } after[] = {
      {"the API with the page's token", "/api/videos", token, "HTTP/1.1 200 OK"},
      {"the address again", entry, "", "HTTP/1.1 401 Unauthorized"},
      {"the page without a token", "/", "", "HTTP/1.1 200 OK"},
      {"the API with the printed token", "/api/videos", server.entry_token,
       "HTTP/1.1 401 Unauthorized"},
  };
  for (const auto& c : after)
    EXPECT_EQ(status_of(get(server, c.target, c.token)), c.status) << c.what;
  EXPECT_EQ(status_of(post(server, "/api/session", server.entry_token, "")),
            "HTTP/1.1 401 Unauthorized");
}

// A request is judged by its head: a stranger's body is never waited for, and a head that does
// not come whole is not waited for long.
TEST(ServerTest, HeadsAreCheckedBeforeBodiesAndNotAwaitedForever) {
  TempDir dir;
  Running server(dir.path());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
  const struct {
    const char* what;
    std::string request;
    std::string reply;  // its start; "" for a connection closed without a word
  } cases[] = {
      {"a big body announced without the token",
       "POST /api/save HTTP/1.1\r\n" + host + "Content-Length: 8000000\r\n\r\n{", "HTTP/1.1 401"},
      {"a big body announced with a wrong token",
       "POST /api/save HTTP/1.1\r\n" + host +
           "X-Subtext-Token: 00\r\nContent-Length: 8000000\r\n\r\n",
       "HTTP/1.1 401"},
      {"a head cut short", "GET /api/videos HTTP/1.1\r\n" + host, ""},
      {"one byte", "G", ""},
      {"nothing at all", "", ""},
  };
  for (const auto& c : cases) {
    const std::string got = round_trip(server.port, c.request);
    EXPECT_EQ(got.substr(0, c.reply.size()), c.reply) << c.what << ": " << got;
    if (c.reply.empty()) EXPECT_EQ(got, "") << c.what;
  }
}

// Strangers holding more connections open than the server keeps do not keep the page out: its
// request, with its token, is answered.
TEST(ServerTest, ThePageGetsInWhileStrangersHoldConnections) {
  TempDir dir;
  Running server(dir.path());
  const std::string token = page_token(server);
  std::vector<int> strangers;
  for (int i = 0; i < 100; ++i) {
    strangers.push_back(connect_to(server.port));
    send(strangers.back(), "G", 1, MSG_NOSIGNAL);
  }
  EXPECT_EQ(status_of(get(server, "/api/videos", token)), "HTTP/1.1 200 OK");
  for (int fd : strangers) close(fd);
}

// Save writes only inside the served directory, beside the name the page gave.
TEST(ServerTest, SaveWritesBesideTheNameAndNowhereElse) {
  TempDir temp;
  const fs::path outer = fs::canonical(temp.path());
  const fs::path root = outer / "videos";
  fs::create_directories(root / "raw");
  std::ofstream(root / "raw/x123.mp4") << "x";
  std::ofstream(root / "v1.mp4") << "x";
  fs::create_symlink(root / "raw/x123.mp4", root / "show.mp4");
  fs::create_symlink(outer / "planted.txt", root / "v1.txt");
  Running server(root);
  const std::string token = page_token(server);
  const auto body = [](const std::string& name) {
    return R"({"name":")" + name +
           R"(","format":"txt","cues":[{"start_ms":0,"end_ms":900,"text":"hello"}]})";
  };
  const struct {
    const char* what;
    std::string name;
    std::string status;
    fs::path written;  // empty: nothing written
  } cases[] = {
      {"a link to nothing where the file goes", "v1.mp4", "HTTP/1.1 403 Forbidden", {}},
      {"a video that is a link", "show.mp4", "HTTP/1.1 200 OK", root / "show.txt"},
      {"a video moved away since", "gone.mp4", "HTTP/1.1 200 OK", root / "gone.txt"},
      {"a name that is no video's", "notes.srt", "HTTP/1.1 400 Bad Request", {}},
      {"a name outside", "../outside.mp4", "HTTP/1.1 403 Forbidden", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(post(server, "/api/save", token, body(c.name))), c.status) << c.what;
    if (!c.written.empty()) EXPECT_TRUE(fs::is_regular_file(c.written)) << c.what;
  }
  EXPECT_FALSE(fs::exists(outer / "planted.txt"));
  EXPECT_FALSE(fs::exists(root / "raw/x123.txt"));
  EXPECT_FALSE(fs::exists(outer / "outside.txt"));
}

// A video plays from /media/<ticket>, which only the page learns, by ranges of its bytes.
TEST(ServerTest, VideosPlayByRangesFromAnAddressOnlyThePageKnows) {
  TempDir dir;
  ASSERT_TRUE(render_short_video(dir.file("v.mp4")));
  const std::string bytes = subtext::testing::read_file(dir.file("v.mp4"));
  const std::string size = std::to_string(bytes.size());
  const std::string last = std::to_string(bytes.size() - 1);
  std::ofstream(dir.file("no.mp4")) << "0123456789";
  Running server(dir.path());
  const std::string token = page_token(server);
  const std::string reply = post(server, "/api/media", token, R"({"name":"v.mp4"})");
  ASSERT_EQ(status_of(reply), "HTTP/1.1 200 OK") << reply;
  EXPECT_NE(reply.find(R"("how":"direct")"), std::string::npos) << reply;
  const size_t at = reply.find("/media/");
  ASSERT_NE(at, std::string::npos) << reply;
  const std::string url = reply.substr(at, reply.find('"', at) - at);
  EXPECT_EQ(status_of(post(server, "/api/media", "", R"({"name":"v.mp4"})")),
            "HTTP/1.1 401 Unauthorized");
  const std::string no_video = post(server, "/api/media", token, R"({"name":"no.mp4"})");
  EXPECT_EQ(status_of(no_video), "HTTP/1.1 422 Unprocessable Entity");
  EXPECT_NE(no_video.find(R"({"error":"no.mp4 cannot be read as a video"})"), std::string::npos)
      << no_video;
  const struct {
    std::string range;
    std::string status, content_range, body;
  } cases[] = {
      {"", "HTTP/1.1 200 OK", "", bytes},
      {"bytes=2-4", "HTTP/1.1 206 Partial Content", "bytes 2-4/" + size, bytes.substr(2, 3)},
      {"bytes=" + last + "-", "HTTP/1.1 206 Partial Content",
       "bytes " + last + "-" + last + "/" + size, bytes.substr(bytes.size() - 1)},
      {"bytes=8-100000000", "HTTP/1.1 206 Partial Content", "bytes 8-" + last + "/" + size,
       bytes.substr(8)},
      {"bytes=" + size + "-", "HTTP/1.1 416 Range Not Satisfiable", "bytes */" + size, ""},
      {"bytes=-3", "HTTP/1.1 416 Range Not Satisfiable", "bytes */" + size, ""},
  };
  for (const auto& c : cases) {
    const std::string got = round_trip(
        server.port, "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                         (!c.range.empty() ? "\r\nRange: " + c.range : std::string()) +
                         "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_of(got), c.status) << c.range;
    if (!c.content_range.empty()) {
      EXPECT_NE(got.find("Content-Range: " + c.content_range), std::string::npos) << c.range << got;
    }
    if (!c.body.empty()) EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.body) << c.range;
  }
  EXPECT_EQ(status_of(get(server, "/media/0123456789abcdef0123456789abcdef", "")),
            "HTTP/1.1 404 Not Found");
}

std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// The page is told the languages it may choose (chi and the packs in Tesseract's folder, the
// server's own first choice as the default), and a reading it starts is in the one it sent,
// checked strictly: anything else is a 400 with one line saying why, before any reading.
TEST(ServerTest, AReadingIsInALanguageOfferedAndNothingElse) {
  TempDir packs;
  for (const char* pack : {"eng.traineddata", "jpn.traineddata", "osd.traineddata"})
    subtext::testing::write_file(packs.file(pack), "not a real pack");
  TessdataAt at(packs.path());
  TempDir dir;
  ASSERT_TRUE(render_short_video(dir.file("v.mp4")));
  Running server(dir.path());
  const std::string token = page_token(server);
  EXPECT_EQ(body_of(get(server, "/api/languages", token)),
            R"({"choices":["chi","eng","jpn"],"default":"chi"})");
  const struct {
    std::string lang;  // the JSON of "lang"; "" for none
    std::string status;
    std::string body;  // a piece of the reply's body
  } cases[] = {
      {"", "HTTP/1.1 202 Accepted", R"("lang":"chi")"},
      {"null", "HTTP/1.1 202 Accepted", R"("lang":"chi")"},
      {R"("eng")", "HTTP/1.1 202 Accepted", R"("lang":"eng")"},
      {R"("jpn+eng")", "HTTP/1.1 202 Accepted", R"("lang":"jpn+eng")"},
      {R"("chi+eng")", "HTTP/1.1 202 Accepted", R"("lang":"eng+chi")"},
      {R"("kor")", "HTTP/1.1 400 Bad Request",
       R"({"error":"lang kor: no Tesseract pack of that name is installed; the choices are chi, eng, jpn"})"},
      {R"("osd")", "HTTP/1.1 400 Bad Request", "lang osd: no Tesseract pack"},
      {R"("../../tessdata/eng")", "HTTP/1.1 400 Bad Request",
       R"({"error":"lang \"../../tessdata/eng\": expected language names such as chi, eng or jpn, joined by +"})"},
      {R"("eng\u0000")", "HTTP/1.1 400 Bad Request", "expected language names"},
      {R"("eng+eng")", "HTTP/1.1 400 Bad Request", "eng is named twice"},
      {R"("")", "HTTP/1.1 400 Bad Request", "expected language names"},
      {"7", "HTTP/1.1 400 Bad Request",
       R"({"error":"lang is a string such as \"eng\" or \"eng+chi\""})"},
      {R"(["eng"])", "HTTP/1.1 400 Bad Request", "lang is a string"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"name":"v.mp4","bands":[[0,60,160,90]])" +
                             (c.lang.empty() ? "" : R"(,"lang":)" + c.lang) + "}";
    const std::string reply = post(server, "/api/run", token, body);
    EXPECT_EQ(status_of(reply), c.status) << c.lang << ": " << reply;
    EXPECT_NE(body_of(reply).find(c.body), std::string::npos) << c.lang << ": " << reply;
    // The run ends at once (this test's job has no engine); the next may start after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (get(server, "/api/run", token).find(R"("running":true)") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const std::string last = body_of(get(server, "/api/run", token));
  EXPECT_NE(last.find(R"("lang":"eng+chi")"), std::string::npos) << last;
  EXPECT_EQ(status_of(post(server, "/api/folder", token, R"({"names":[],"lang":"kor"})")),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_of(post(server, "/api/folder", token, R"({"names":[],"lang":"eng"})")),
            "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace subtext::batch::serve
