#include "serve/server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/error.h"

namespace subtext::batch::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kBodyLimit = 8 << 20;  // a long film's cues as JSON fit many times
constexpr int kIdleSeconds = 60;
// A browser opens at most a few connections; more at once are someone else's, and are closed.
constexpr int kMaxConnections = 32;
std::atomic<int> open_connections{0};

std::string header(const http::request<http::string_body>& request, http::field field) {
  auto it = request.find(field);
  return it == request.end() ? "" : std::string(it->value());
}

std::string header(const http::request<http::string_body>& request, const char* name) {
  auto it = request.find(name);
  return it == request.end() ? "" : std::string(it->value());
}

// The headers every reply carries: nothing but this server's own files may run in the page,
// and no other site may frame it.
void secure(http::response<http::string_body>& reply) {
  reply.set(http::field::cache_control, "no-store");
  reply.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' blob:; style-src 'self'; script-src 'self'; "
            "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set("Referrer-Policy", "no-referrer");
}

http::response<http::string_body> answer(const http::request<http::string_body>& request, Api& api,
                                         const Gate& gate) {
  RequestFacts facts{std::string(request.method_string()), std::string(request.target()),
                     header(request, http::field::host),   header(request, http::field::origin),
                     header(request, http::field::cookie), header(request, "X-Subtext-Token")};
  http::response<http::string_body> reply;
  reply.version(request.version());
  reply.keep_alive(request.keep_alive());
  secure(reply);
  if (std::optional<Refusal> refusal = check_request(facts, gate)) {
    reply.result(refusal->status);
    reply.set(http::field::content_type, "application/json");
    reply.body() = nlohmann::json{{"error", refusal->reason}}.dump();
    reply.prepare_payload();
    return reply;
  }
  // The address with the token sets the cookie and leads to the page without the token, so
  // that it stays out of the history and the page's own address.
  if (facts.method == "GET" && target_path(facts.target) == "/" &&
      query_value(facts.target, "token")) {
    reply.result(http::status::see_other);
    reply.set(http::field::location, "/");
    reply.set(http::field::set_cookie,
              cookie_name(gate) + "=" + gate.token + "; Path=/; HttpOnly; SameSite=Strict");
    reply.prepare_payload();
    return reply;
  }
  const ApiReply result = api.handle({facts.method, facts.target, request.body()});
  reply.result(result.status);
  reply.set(http::field::content_type, result.content_type);
  reply.body() = result.body;
  reply.prepare_payload();
  if (facts.method == "HEAD") reply.body().clear();
  return reply;
}

std::string json_error(const std::string& reason) {
  return nlohmann::json{{"error", reason}}.dump();
}

// Answers the requests of one connection until either side ends it or it idles; a request
// that cannot be read whole gets one 400 reply and the connection is closed.
void serve_connection(tcp::socket socket, Api& api, const Gate& gate) {
  timeval timeout{kIdleSeconds, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  beast::flat_buffer buffer;
  beast::error_code error;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(kBodyLimit);
    http::read(socket, buffer, parser, error);
    if (error == http::error::end_of_stream || error == asio::error::connection_reset ||
        error == asio::error::eof) {
      break;
    }
    if (error) {
      if (error == asio::error::would_block || error == asio::error::timed_out) break;
      http::response<http::string_body> reply{http::status::bad_request, 11};
      secure(reply);
      reply.set(http::field::content_type, "application/json");
      reply.body() = json_error("the request cannot be read: " + error.message());
      reply.keep_alive(false);
      reply.prepare_payload();
      http::write(socket, reply, error);
      break;
    }
    http::response<http::string_body> reply = answer(parser.get(), api, gate);
    const bool keep = reply.keep_alive();
    http::write(socket, reply, error);
    if (error || !keep) break;
  }
  socket.shutdown(tcp::socket::shutdown_both, error);
}

}  // namespace

struct Server::Impl {
  explicit Impl(Api& a) : api(a) {}
  Api& api;
  Gate gate;
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

std::string random_token() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[32];
  if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
    throw Error("cannot read /dev/urandom for the page's token");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

Server::Server(Api& api) : impl_(std::make_unique<Impl>(api)) {
  impl_->gate.token = random_token();
  beast::error_code error;
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol(), error);
  if (!error) impl_->acceptor.bind(loopback, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw Error("cannot listen on 127.0.0.1: " + error.message());
  }
  impl_->gate.port = impl_->acceptor.local_endpoint().port();
}

Server::~Server() = default;

std::string Server::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->gate.port) + "/?token=" + impl_->gate.token;
}

void Server::run() {
  for (;;) {
    beast::error_code error;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, error);
    if (error) {
      // Out of descriptors, most likely: let connections end before the next.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (open_connections >= kMaxConnections) continue;  // the socket closes as it goes
    ++open_connections;
    std::thread(
        [this](tcp::socket s) {
          serve_connection(std::move(s), impl_->api, impl_->gate);
          --open_connections;
        },
        std::move(socket))
        .detach();
  }
}

}  // namespace subtext::batch::serve
