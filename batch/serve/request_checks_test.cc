/*
 * Checks the request rules with a table of request heads, the query decoding with short targets,
 * and the path confinement with real files and symbolic links in a temporary directory. The
 * request table runs against two gates, one before and one after the printed address was used.
 * Nothing listens on a port: the checks are called directly.
 */
#include "serve/request_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;

// The two tokens differ, so that accepting one in place of the other shows up as a failure; the
// two gates differ only in whether the entry was used.
const Gate kGate{4321, "e17e4", false, "c0ffee"};
const Gate kGateUsed{4321, "e17e4", true, "c0ffee"};

struct RequestCase {
  const char* what;
  RequestFacts request;
  int status;  // 0: served
  const Gate* gate = &kGate;
};

TEST(RequestChecksTest, ServesOnlyTokenedRequestsForThisHostFromThisOrigin) {
  // The rows expecting 421, 403 or 405 carry the session token, so that a missing token is never
  // the reason they are refused.
  const RequestCase cases[] = {
      {"token in the header", {"GET", "/api/videos", "127.0.0.1:4321", "", "c0ffee"}, 0},
      {"a POST with its origin",
       {"POST", "/api/run", "127.0.0.1:4321", "http://127.0.0.1:4321", "c0ffee"},
       0},
      {"localhost is this host too",
       {"GET", "/api/videos", "localhost:4321", "http://localhost:4321", "c0ffee"},
       0},
      {"the page's own files need no token", {"GET", "/app.js", "127.0.0.1:4321", "", ""}, 0},
      {"nor the page", {"GET", "/", "127.0.0.1:4321", "", ""}, 0},
      {"the printed address", {"GET", "/?token=e17e4", "127.0.0.1:4321", "", ""}, 0},
      {"the printed address's token traded",
       {"POST", "/api/session", "127.0.0.1:4321", "http://127.0.0.1:4321", "e17e4"},
       0},
      {"the printed address a second time",
       {"GET", "/?token=e17e4", "127.0.0.1:4321", "", ""},
       401,
       &kGateUsed},
      {"its token traded a second time",
       {"POST", "/api/session", "127.0.0.1:4321", "", "e17e4"},
       401,
       &kGateUsed},
      {"the page's token once the address is used",
       {"GET", "/api/videos", "127.0.0.1:4321", "", "c0ffee"},
       0,
       &kGateUsed},
      {"the printed token for the API", {"GET", "/api/videos", "127.0.0.1:4321", "", "e17e4"}, 401},
      {"the page's token for a trade",
       {"POST", "/api/session", "127.0.0.1:4321", "", "c0ffee"},
       401},
      {"no token", {"GET", "/api/videos", "127.0.0.1:4321", "", ""}, 401},
      {"a wrong token", {"GET", "/api/videos", "127.0.0.1:4321", "", "c0ffef"}, 401},
      {"a token's prefix", {"GET", "/api/videos", "127.0.0.1:4321", "", "c0ff"}, 401},
      {"a wrong token in the address", {"GET", "/?token=e17e5", "127.0.0.1:4321", "", ""}, 401},
      {"the query token away from the entry",
       {"GET", "/api/videos?token=c0ffee", "127.0.0.1:4321", "", ""},
       401},
      {"a rebinding host name", {"GET", "/", "evil.example:4321", "", "c0ffee"}, 421},
      {"another port", {"GET", "/", "127.0.0.1:4322", "", "c0ffee"}, 421},
      {"no host", {"GET", "/", "", "", "c0ffee"}, 421},
      {"another site's page",
       {"POST", "/api/save", "127.0.0.1:4321", "http://evil.example", "c0ffee"},
       403},
      {"a page of another port",
       {"POST", "/api/stop", "127.0.0.1:4321", "http://127.0.0.1:4322", "c0ffee"},
       403},
      {"the opaque origin of a sandboxed frame",
       {"POST", "/api/stop", "127.0.0.1:4321", "null", "c0ffee"},
       403},
      {"https on this port",
       {"GET", "/", "127.0.0.1:4321", "https://127.0.0.1:4321", "c0ffee"},
       403},
      {"another method", {"DELETE", "/api/run", "127.0.0.1:4321", "", "c0ffee"}, 405},
  };
  for (const RequestCase& c : cases) {
    const std::optional<Refusal> refusal = check_request(c.request, *c.gate);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.what;
    if (refusal) {
      // The reason is meant for the page, so it must not give away either token, whichever check
      // refused the request.
      EXPECT_EQ(refusal->reason.find("c0ffee"), std::string::npos) << c.what;
      EXPECT_EQ(refusal->reason.find("e17e4"), std::string::npos) << c.what;
    }
  }
}

TEST(RequestChecksTest, QueryValuesAreDecoded) {
  EXPECT_EQ(query_value("/api/video?name=a%20b.mp4&x=1", "name"), "a b.mp4");
  // The three escapes are the UTF-8 bytes of one character, decoded byte by byte, and "+" becomes
  // a space.
  EXPECT_EQ(query_value("/api/video?name=%E5%AD%97+1.mp4", "name"), "字 1.mp4");
  EXPECT_EQ(query_value("/api/video?x=1", "name"), std::nullopt);
  EXPECT_EQ(query_value("/api/video", "name"), std::nullopt);
  // A key without "=" is present with an empty value, unlike the absent key above, which gives
  // nothing.
  EXPECT_EQ(query_value("/api/video?name", "name"), "");
  EXPECT_EQ(query_value("/api/video?name=%2", "name"), "%2");
  EXPECT_EQ(target_path("/api/video?name=a"), "/api/video");
}

TEST(RequestChecksTest, NamesStayInsideTheDirectory) {
  const subtext::testing::TempDir temp;
  // confined_path needs a canonical root, and the temporary directory may itself be reached
  // through a link.
  const fs::path outer = fs::canonical(temp.path());
  const fs::path root = outer / "videos";
  fs::create_directories(root / "sub");
  // Shares its first letters with the root, so a plain string prefix comparison would let it
  // through.
  fs::create_directories(outer / "videos2");
  std::ofstream(root / "a.mp4") << "x";
  std::ofstream(outer / "secret.txt") << "x";
  fs::create_symlink(outer / "secret.txt", root / "out.mp4");
  fs::create_symlink(root / "a.mp4", root / "in.mp4");
  // Leads out of the root, yet "up/videos/a.mp4" comes back in and is accepted: what counts is
  // where the whole path ends, not the way there.
  fs::create_symlink(outer, root / "up");
  // The target does not exist, so a write through this link would create a file outside the root.
  fs::create_symlink(outer / "made-later.srt", root / "dangling.srt");
  // Here the link to nothing is a directory in the middle of "gone/x.srt", so checking the last
  // component alone would miss it.
  fs::create_symlink(outer / "nowhere", root / "gone");

  struct NameCase {
    const char* name;
    std::optional<fs::path> path;
  };
  // Names of files not yet made, such as "new.srt", must resolve too, while those leading outside
  // or to the root itself give nothing.
  const NameCase cases[] = {
      {"a.mp4", root / "a.mp4"},
      {"new.srt", root / "new.srt"},
      {"sub/../a.mp4", root / "a.mp4"},
      {"in.mp4", root / "a.mp4"},
      {"sub/x.mp4", root / "sub/x.mp4"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"../secret.txt", std::nullopt},
      {"../videos2/a.mp4", std::nullopt},
      {"sub/../../secret.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"out.mp4", std::nullopt},
      {"up/secret.txt", std::nullopt},
      {"up/videos/a.mp4", root / "a.mp4"},
      {"dangling.srt", std::nullopt},
      {"gone/x.srt", std::nullopt},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(confined_path(root, c.name), c.path) << c.name;
  }
  // The explicit length carries the name past its first NUL; built from the pointer alone it would
  // be "a.mp4", which is accepted.
  EXPECT_EQ(confined_path(root, std::string("a.mp4\0/../../x", 15)), std::nullopt);
}

}  // namespace
}  // namespace subtext::batch::serve
