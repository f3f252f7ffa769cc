/*
 * Decides from a request's head whether it may be served, and turns a file name sent by the page
 * into a path inside one directory. The request check goes from host to origin to method to token,
 * and the first failure gives the status. It changes no state: marking the entry token as used is
 * left to the caller. The path check looks at the file system as it is at that moment.
 */
#include "serve/request_checks.h"

#include <system_error>

#include "common/secrets.h"

namespace subtext::batch::serve {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%20" gives 2 * 16 + 0 = 32, a space. An incomplete or non-hex escape is kept as written
      // by the branch below.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

constexpr char kNeedsToken[] = "a valid token is needed: open the address the server printed";
constexpr char kUsedAddress[] =
    "the address the server printed opens the page once, and it has been opened: go on in that "
    "tab, or restart subtext-serve for a new address";

}  // namespace

std::string target_path(const std::string& target) { return target.substr(0, target.find('?')); }

std::optional<std::string> query_value(const std::string& target, const std::string& key) {
  const size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  size_t at = question + 1;
  // With "<=" an empty last pair is still looked at; at then becomes size + 1, which ends the
  // loop.
  while (at <= target.size()) {
    size_t end = target.find('&', at);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(at, end - at);
    const size_t equals = pair.find('=');
    // Without "=" the npos makes substr take the whole pair, so a bare "name" matches and has an
    // empty value. The first match wins.
    if (percent_decoded(pair.substr(0, equals)) == key) {
      return equals == std::string::npos ? "" : percent_decoded(pair.substr(equals + 1));
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<Refusal> check_request(const RequestFacts& request, const Gate& gate) {
  const std::string port = std::to_string(gate.port);
  if (request.host != "127.0.0.1:" + port && request.host != "localhost:" + port) {
    return Refusal{421, "this page answers only to 127.0.0.1:" + port};
  }
  if (!request.origin.empty() && request.origin != "http://127.0.0.1:" + port &&
      request.origin != "http://localhost:" + port) {
    return Refusal{403, "requests from other sites' pages are refused"};
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    return Refusal{405, "method not allowed"};
  }
  const std::string path = target_path(request.target);
  // An empty entry token means no entry is open, whatever the request carries.
  const bool entry_open = !gate.entry_used && !gate.entry_token.empty();
  // Must come before the "/api/" branch, which this path also matches and which would ask for the
  // session token the page has yet to get.
  if (path == kSessionPath) {
    if (!entry_open || !same_secret(request.token_header, gate.entry_token)) {
      return Refusal{401, gate.entry_used ? kUsedAddress : kNeedsToken};
    }
  } else if (path.compare(0, 5, "/api/") == 0) {
    if (!same_secret(request.token_header, gate.session_token)) return Refusal{401, kNeedsToken};
  } else if (path == "/") {
    const std::optional<std::string> query_token = query_value(request.target, "token");
    if (query_token && (!entry_open || !same_secret(*query_token, gate.entry_token))) {
      // Says the address was used only to a request that brings the right token; a wrong one gets
      // the general reason.
      return Refusal{401, gate.entry_used && same_secret(*query_token, gate.entry_token)
                              ? kUsedAddress
                              : kNeedsToken};
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                                   const std::string& name) {
  namespace fs = std::filesystem;
  // System calls take C strings, which end at a NUL, so the path opened would not be the one
  // checked.
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  const fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(root / relative, error);
  if (error) return std::nullopt;
  // weakly_canonical takes a link to nothing for a file still to be made, which a write would
  // then make wherever the link leads: a link in the part that does not exist is refused.
  for (fs::path part = resolved; !part.empty() && part != part.root_path();
       part = part.parent_path()) {
    // exists() follows links, so a link to nothing counts as absent here and is caught by the next
    // line. The first existing part ends the walk, as what lies above it is already resolved.
    if (fs::exists(part, error)) break;
    if (fs::is_symlink(fs::symlink_status(part, error))) return std::nullopt;
  }
  // Component by component, so that /data/videos2 is not taken to lie inside /data/videos.
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return std::nullopt;
  }
  // All of root matched and nothing is left: the name led to root itself, as "." or "sub/.." does.
  if (p == resolved.end()) return std::nullopt;
  return resolved;
}

}  // namespace subtext::batch::serve
