#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace subtext::batch::serve {

// What the page server knows of itself: the port it listens on (127.0.0.1), the token of the
// address it printed, which opens the page once, and the token that page is then given for
// its requests.
struct Gate {
  int port = 0;
  std::string entry_token;
  bool entry_used = false;
  std::string session_token;
};

// The parts of a request's head the checks look at; absent headers are empty.
struct RequestFacts {
  std::string method;        // "GET", "POST", ...
  std::string target;        // "/api/videos?x=1"
  std::string host;          // Host header
  std::string origin;        // Origin header
  std::string token_header;  // X-Subtext-Token header
};

// Why a request is refused: the HTTP status and a one-line reason for the page.
struct Refusal {
  int status = 400;
  std::string reason;
};

// The value of query parameter `key` in `target`, percent-decoded; nothing when absent.
std::optional<std::string> query_value(const std::string& target, const std::string& key);

// The target's path, without the query.
std::string target_path(const std::string& target);

// The path at which the printed address's token is traded, once, for the page's own.
inline constexpr char kSessionPath[] = "/api/session";

// Whether a request may be served, from its head alone. Refused: a Host other than
// 127.0.0.1:PORT or localhost:PORT (421: DNS rebinding brings other names here); an Origin
// other than http://127.0.0.1:PORT or http://localhost:PORT (403: another site's page); a
// method other than GET, HEAD or POST (405); under /api/, a request without the page's token
// in the X-Subtext-Token header, or at kSessionPath without the unused entry token (401); "/"
// with a "token" in its query that is not the unused entry token (401). The page's own files
// need no token: they hold nothing of the user's. No cookie is ever looked at, since browsers
// send the cookies of 127.0.0.1 to every port of it. Tokens are compared in constant time.
std::optional<Refusal> check_request(const RequestFacts& request, const Gate& gate);

// The path of the file `name` (relative, as the page sends it) inside `root`, which must be
// canonical; nothing when it is empty, absolute, holds a NUL, resolves (symbolic links
// followed) outside `root` or to `root` itself, or leads through a symbolic link to nothing.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                                   const std::string& name);

}  // namespace subtext::batch::serve
