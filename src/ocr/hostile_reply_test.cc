/*
 * Feeds oversized, malformed, slow and misdirected replies to a whole extraction run and checks
 * how it ends. Small builders make each reply; the fixture's handler answers the token request
 * properly and every other request with the case's reply. expect_outcome then runs the extraction
 * and checks the transcript or the error message, the growth in memory, and that no secret reaches
 * the error or the console. A last test sets the same kind of slow reply against HttpsClient
 * alone, with short limits.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "common/error.h"
#include "ocr/https_client.h"
#include "run/run_extraction.h"
#include "testing/fake_ocr_service.h"
#include "testing/recording_preview.h"
#include "testing/temp_dir.h"
#include "testing/test_video.h"

namespace subtext {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::StreamedBody;

// The order matters: the first two are passed to the run as its keys, and index 2 is served as the
// token.
const char* const kSecrets[] = {"AK-secret-417", "SK-secret-529", "tok-secret-638"};
constexpr size_t kMiB = size_t{1} << 20;

ScriptedReply with_body(std::string body) {
  ScriptedReply reply;
  reply.body = std::move(body);
  return reply;
}

// A body of `length` bytes of 'x', made piece by piece so only the client holds it.
ScriptedReply huge(size_t length) {
  ScriptedReply reply;
  // Each call yields at most 64 KiB and the last one only what remains, so a 50 MiB body never
  // exists whole on the server side. That matters because server and client share this process,
  // whose peak memory is being measured.
  reply.stream =
      StreamedBody{length, [length](size_t offset) {
                     return std::string(std::min<size_t>(64 * 1024, length - offset), 'x');
                   }};
  return reply;
}

// `body` one byte at a time, `pause_ms` apart.
ScriptedReply trickled(std::string body, int pause_ms) {
  ScriptedReply reply;
  // The length has to be taken before the lambda's capture moves the body away.
  const size_t length = body.size();
  reply.stream = StreamedBody{
      length, [body = std::move(body)](size_t offset) { return body.substr(offset, 1); }, pause_ms};
  return reply;
}

// Announces `missing` bytes more than `body` holds, then closes the connection.
ScriptedReply broken_off(std::string body, size_t missing) {
  ScriptedReply reply;
  // The announced length is never reached: once the offset equals the body's size, substr returns
  // an empty piece.
  const size_t length = body.size() + missing;
  reply.stream =
      StreamedBody{length, [body = std::move(body)](size_t offset) { return body.substr(offset); }};
  return reply;
}

// Keeps the path and query of the request, so with "https" and the service's own port the client
// comes back to the same handler and is redirected again.
ScriptedReply redirect(const std::string& scheme, const RecordedRequest& request, int port) {
  ScriptedReply reply;
  reply.status = 302;
  reply.headers = {{"Location", scheme + "://127.0.0.1:" + std::to_string(port) + request.path +
                                    "?" + request.query}};
  return reply;
}

std::string words_json(const std::vector<std::string>& lines) {
  return testing::words_reply(lines).body;
}

bool valid_utf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow; a stray continuation byte or 0xFF
    // matches no pattern and gives -1.
    const int extra = c < 0x80         ? 0
                      : (c >> 5) == 6  ? 1
                      : (c >> 4) == 14 ? 2
                      : (c >> 3) == 30 ? 3
                                       : -1;
    if (extra < 0 || i + extra >= text.size()) return false;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. For E4 BD A0 that is 4, then 0x13D, then 0x4F60.
    uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as C0 80 for zero, as well as surrogates and values past the
    // end of Unicode.
    if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// The peak over the life of the process, which never falls: a later difference shows only growth
// beyond everything that ran before.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::vector<std::string> numbered_lines(int count) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

struct HostileCase {
  const char* name;
  std::function<ScriptedReply(const RecordedRequest&, int port)> reply;
  Rectangle rectangle;
  std::optional<std::string> transcript;  // nothing: the run stops with Error
  const char* error_says = "";            // part of that Error's message
};

// Two sampled frames, both answered by the same hostile recognition reply.
class HostileReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_test_video(dir.file("video.mkv"), 20);
    settings.mp4Name = dir.file("video.mkv");
    settings.timeS = 10;
    // The handler reads the member `reply` anew on each request, so a case is switched by
    // assigning that member.
    loopback.service().set_handler([this](const RecordedRequest& request) {
      if (request.path == "/oauth/2.0/token") return testing::token_reply(kSecrets[2]);
      return reply(request, loopback.service().port());
    });
  }

  // The run's Error message, or nothing when it returned normally.
  std::optional<std::string> run() {
    // Only Error counts as an orderly stop; an exception of another type escapes and fails the
    // test.
    try {
      run_extraction(settings, {kSecrets[0], kSecrets[1]}, out, err, preview,
                     OcrService{loopback.host(), loopback.ca_file()});
    } catch (const Error& error) {
      return std::string(error.what());
    }
    return std::nullopt;
  }

  void expect_outcome(const HostileCase& c) {
    SCOPED_TRACE(c.name);
    // The earlier content makes both outcomes visible: a successful run must replace it, and a
    // failed one must leave it untouched.
    testing::write_file("test.txt", "earlier\n");
    out.str("");
    err.str("");
    reply = c.reply;
    settings.rectangle = c.rectangle;
    const long rss_before = peak_rss_kib();
    const std::optional<std::string> error = run();
    EXPECT_LT(peak_rss_kib() - rss_before, 200 * 1024) << "KiB of peak memory growth";
    if (c.transcript) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(testing::read_file("test.txt"), *c.transcript);
    } else {
      // The lines below dereference the error, so this has to leave the function when there is
      // none.
      ASSERT_TRUE(error);
      EXPECT_NE(error->find(c.error_says), std::string::npos) << *error;
      EXPECT_EQ(testing::read_file("test.txt"), "earlier\n");
      for (const char* secret : kSecrets)
        EXPECT_EQ(error->find(secret), std::string::npos) << *error;
    }
    for (const std::string& console : {out.str(), err.str()}) {
      EXPECT_TRUE(valid_utf8(console));
      for (const char* secret : kSecrets) EXPECT_EQ(console.find(secret), std::string::npos);
    }
  }

  testing::TempDir dir{true};
  testing::LoopbackService loopback;
  RunSettings settings;
  testing::RecordingPreview preview;
  std::ostringstream out, err;
  std::function<ScriptedReply(const RecordedRequest&, int)> reply;
};

TEST_F(HostileReplyTest, EachReplyEndsAsTheRulesSay) {
  const Rectangle region = std::vector<int64_t>{36, 292, 598, 330};
  // Each round adds two characters of three bytes, so the text ends at 1,048,578 bytes, the first
  // multiple of 6 that is not below 1 MiB.
  const std::string long_words = [] {
    std::string words;
    while (words.size() < kMiB) words += "字幕";
    return words;
  }();
  const std::vector<std::string> many = numbered_lines(100'000);
  // Both frames get the same reply, yet each expected transcript holds its text once. For a region
  // only the first of the 100,000 entries is expected; for the whole frame all of them, closed by
  // a blank line. The NUL case states its length of 4 because the text goes on past the NUL.
  const HostileCase cases[] = {
      {"50 MB body", [](auto&, int) { return huge(50 * kMiB); }, region, std::nullopt,
       "the reply was larger than 16 MiB"},
      {"nested 100000 deep",
       [](auto&, int) { return with_body(std::string(100'000, '[') + std::string(100'000, ']')); },
       region, std::nullopt, "was not JSON"},
      {"invalid UTF-8 in a string",
       [](auto&, int) {
         return with_body(
             "{\"words_result\":[{\"words\":\"a\xff\xc0"
             "z\"}]}");
       },
       region, std::nullopt, "was not JSON"},
      {"lone surrogate escape",
       [](auto&, int) { return with_body(R"({"words_result":[{"words":"a\ud800b"}]})"); }, region,
       std::nullopt, "was not JSON"},
      {"words of 1 MB", [&](auto&, int) { return with_body(words_json({long_words})); }, region,
       long_words + "\n"},
      {"100000 entries, region", [&](auto&, int) { return with_body(words_json(many)); }, region,
       "line 0\n"},
      {"100000 entries, whole frame", [&](auto&, int) { return with_body(words_json(many)); },
       WholeFrame{}, joined(many) + "\n"},
      {"NUL escape in words",
       [](auto&, int) { return with_body(R"({"words_result":[{"words":"a\u0000b"}]})"); }, region,
       std::string("a\0b\n", 4)},
      {"header of 1 MB",
       [](auto&, int) {
         ScriptedReply reply = with_body(words_json({"big header"}));
         reply.headers = {{"X-Padding", std::string(kMiB, 'h')}};
         return reply;
       },
       region, std::nullopt, "too large"},
      {"headers of 400 KB",
       [](auto&, int) {
         ScriptedReply reply = with_body(words_json({"many headers"}));
         // No single header is large here; the 2000 values of 200 bytes add up to 400,000, so it
         // is the total that must be refused.
         for (int i = 0; i < 2000; ++i) {
           reply.headers.emplace_back("X-Padding-" + std::to_string(i), std::string(200, 'h'));
         }
         return reply;
       },
       region, std::nullopt, "the recognition request failed"},
      {"closed mid-body", [](auto&, int) { return broken_off(words_json({"cut"}), 1000); }, region,
       std::nullopt, "broke off"},
      {"redirect loop", [](auto& request, int port) { return redirect("https", request, port); },
       region, std::nullopt, "more than 5 redirects"},
      {"redirect to plain http",
       [](auto& request, int port) { return redirect("http", request, port); }, region,
       std::nullopt, "redirect to a non-https address refused"},
  };
  for (const auto& c : cases) expect_outcome(c);
}

// The request bound of a real run is a minute; a reply trickling in slower than that must
// still end the run, not hold it.
TEST_F(HostileReplyTest, AReplyTricklingInEndsAtTheRequestBound) {
  // The 100 trailing spaces alone take about 100 seconds at one byte a second, well past the
  // minute. They are legal after a JSON value, so only the time can make this reply fail.
  expect_outcome(
      {"trickle",
       [](auto&, int) { return trickled(words_json({"slow"}) + std::string(100, ' '), 1000); },
       std::vector<int64_t>{36, 292, 598, 330}, std::nullopt, "timed out waiting for 127.0.0.1"});
}

TEST(HttpsClientHostile, ATricklingReplyFailsAtTheTotalBound) {
  testing::LoopbackService loopback;
  loopback.service().set_handler(
      [](const RecordedRequest&) { return trickled(words_json({"slow"}), 200); });
  // Bytes arrive 200 ms apart, so no single wait comes near 1,000 ms; only a limit on the whole
  // request can end this one, after about five bytes.
  HttpsClient client(loopback.ca_file(), HttpsTimeouts{1'000, 1'000});
  const HttpReply reply =
      client.post_form("https://" + loopback.host() + "/x?access_token=tok-secret-638", "a=1");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("timed out"), std::string::npos) << reply.error;
  // The token travels in the URL's query, so an error text that quoted the full URL would reveal
  // it.
  EXPECT_EQ(reply.error.find("tok-secret-638"), std::string::npos) << reply.error;
}

}  // namespace
}  // namespace subtext
