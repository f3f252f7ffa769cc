#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace subtext::batch::serve {

// What the page server knows of itself: the port it listens on (127.0.0.1) and the secret
// token that every request must carry.
struct Gate {
  int port = 0;
  std::string token;
};

// The parts of a request the checks look at; absent headers are empty.
struct RequestFacts {
  std::string method;        // "GET", "POST", ...
  std::string target;        // "/api/videos?x=1"
  std::string host;          // Host header
  std::string origin;        // Origin header
  std::string cookie;        // Cookie header, all cookies
  std::string token_header;  // X-Subtext-Token header
};

// Why a request is refused: the HTTP status and a one-line reason for the page.
struct Refusal {
  int status = 400;
  std::string reason;
};

// The name of the cookie that carries the token, one per port since browsers share the
// cookies of 127.0.0.1 among all its ports.
std::string cookie_name(const Gate& gate);

// The value of query parameter `key` in `target`, percent-decoded; nothing when absent.
std::optional<std::string> query_value(const std::string& target, const std::string& key);

// The target's path, without the query.
std::string target_path(const std::string& target);

// Whether a request may be served. Refused: a Host other than 127.0.0.1:PORT or
// localhost:PORT (421: DNS rebinding brings other names here); an Origin other than
// http://127.0.0.1:PORT or http://localhost:PORT (403: another site's page); a method other
// than GET, HEAD or POST (405); no valid token in the X-Subtext-Token header, the cookie or, for
// GET of "/" only, the query's "token" (401). Tokens are compared in constant time.
std::optional<Refusal> check_request(const RequestFacts& request, const Gate& gate);

// The path of the file `name` (relative, as the page sends it) inside `root`, which must be
// canonical; nothing when it is empty, absolute, holds a NUL, or resolves (symbolic links
// followed) outside `root` or to `root` itself.
std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                                   const std::string& name);

}  // namespace subtext::batch::serve
