#include "serve/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/error.h"
#include "common/secrets.h"
#include "serve/strangers.h"

namespace subtext::batch::serve {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBodyLimit = 8 << 20;  // a long film's cues as JSON fit many times
// A request head comes in one packet from a browser: a connection that has not sent a whole
// one by then is someone else's, holding a slot.
constexpr auto kHeadTime = std::chrono::seconds(5);
// The page's own connections (they carried its token) wait this long for their next request.
constexpr auto kIdleTime = std::chrono::seconds(60);
constexpr auto kBodyTime = std::chrono::seconds(30);
// Connections without the page's token held at once; a new one ends the oldest.
constexpr size_t kMaxStrangers = 64;

// A blocking socket whose reads fail with timed_out at a deadline, however slowly the other
// side sends: Beast's synchronous reads over it end in time.
class DeadlineStream {
 public:
  using executor_type = tcp::socket::executor_type;
  explicit DeadlineStream(tcp::socket& socket) : socket_(socket) {}
  executor_type get_executor() { return socket_.get_executor(); }
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& error) {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) {
        error = asio::error::timed_out;
        return 0;
      }
      pollfd ready{socket_.native_handle(), POLLIN, 0};
      const int n = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
      if (n > 0) break;
      if (n < 0 && errno != EINTR) {
        error = beast::error_code(errno, beast::system_category());
        return 0;
      }
    }
    return socket_.read_some(buffers, error);
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code error;
    const size_t n = read_some(buffers, error);
    if (error) throw beast::system_error(error);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& error) {
    return socket_.write_some(buffers, error);
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    return socket_.write_some(buffers);
  }

 private:
  tcp::socket& socket_;
  Clock::time_point deadline_ = Clock::now();
};

std::string header(const http::request<http::string_body>& request, http::field field) {
  auto it = request.find(field);
  return it == request.end() ? "" : std::string(it->value());
}

std::string header(const http::request<http::string_body>& request, const char* name) {
  auto it = request.find(name);
  return it == request.end() ? "" : std::string(it->value());
}

using Reply = http::response<http::string_body>;

// The headers every reply carries: nothing but this server's own files may run in the page,
// and no other site may frame it. Pictures and media may also come from blob: addresses, which
// only the page itself makes (a copy being made plays from one, fed by the page).
void secure(Reply& reply) {
  reply.set(http::field::cache_control, "no-store");
  reply.set("Content-Security-Policy",
            "default-src 'self'; img-src 'self' blob:; media-src 'self' blob:; style-src 'self'; "
            "script-src 'self'; "
            "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
  reply.set("X-Content-Type-Options", "nosniff");
  reply.set("Referrer-Policy", "no-referrer");
}

Reply json_reply(unsigned version, int status, const nlohmann::json& body) {
  Reply reply{static_cast<http::status>(status), version};
  secure(reply);
  reply.set(http::field::content_type, "application/json");
  reply.body() = body.dump();
  reply.prepare_payload();
  return reply;
}

// Closes a connection after a refusal without reading its request's body: the sending side
// first, then what still comes is read away for a moment, so that the other side reads the
// reply rather than a reset.
void close_after_refusal(tcp::socket& socket) {
  beast::error_code error;
  socket.shutdown(tcp::socket::shutdown_send, error);
  DeadlineStream stream(socket);
  stream.set_deadline(Clock::now() + std::chrono::seconds(1));
  char sink[16 * 1024];
  for (size_t drained = 0; drained < (1u << 20) && !error;) {
    drained += stream.read_some(asio::buffer(sink), error);
  }
}

}  // namespace

struct Server::Impl {
  explicit Impl(Api& a) : api(a), strangers(kMaxStrangers) {}

  // The gate as it stands for one request.
  Gate gate() const { return {port, entry_token, entry_used.load(), session_token}; }
  Reply answer(const http::request<http::string_body>& request, const RequestFacts& facts);
  void serve_connection(tcp::socket socket);

  Api& api;
  int port = 0;
  std::string entry_token;
  std::string session_token;
  std::atomic<bool> entry_used{false};
  Strangers strangers;
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

Reply Server::Impl::answer(const http::request<http::string_body>& request,
                           const RequestFacts& facts) {
  if (target_path(facts.target) == kSessionPath) {
    // The printed address's token, traded once for the page's own: whoever opens the page
    // first holds the only token that reads or writes anything.
    bool unused = false;
    if (facts.method != "POST" || !entry_used.compare_exchange_strong(unused, true)) {
      return json_reply(request.version(), 401,
                        {{"error", "the address the server printed has been used already"}});
    }
    return json_reply(request.version(), 200, {{"token", session_token}});
  }
  const ApiReply result =
      api.handle({facts.method, facts.target, request.body(), header(request, http::field::range)});
  Reply reply{static_cast<http::status>(result.status), request.version()};
  secure(reply);
  reply.keep_alive(request.keep_alive());
  reply.set(http::field::content_type, result.content_type);
  for (const auto& [name, value] : result.headers) reply.set(name, value);
  reply.body() = result.body;
  reply.prepare_payload();
  if (facts.method == "HEAD") reply.body().clear();
  return reply;
}

// Answers the requests of one connection until either side ends it or a deadline passes. The
// head is checked before any body is read; a refused request is answered and the connection
// closed, its body unread.
void Server::Impl::serve_connection(tcp::socket socket) {
  timeval send_timeout{kBodyTime.count(), 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
  const Strangers::Id id = strangers.add(socket.native_handle());
  bool proven = false;
  DeadlineStream stream(socket);
  beast::flat_buffer buffer;
  beast::error_code error;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(kBodyLimit);
    stream.set_deadline(Clock::now() + (proven ? kIdleTime : kHeadTime));
    http::read_header(stream, buffer, parser, error);
    if (error == http::error::end_of_stream || error == asio::error::eof ||
        error == asio::error::connection_reset || error == asio::error::timed_out) {
      break;
    }
    if (error) {
      Reply reply =
          json_reply(11, 400, {{"error", "the request cannot be read: " + error.message()}});
      reply.keep_alive(false);
      http::write(socket, reply, error);
      break;
    }
    const http::request<http::string_body>& head = parser.get();
    const RequestFacts facts{std::string(head.method_string()), std::string(head.target()),
                             header(head, http::field::host), header(head, http::field::origin),
                             header(head, "X-Subtext-Token")};
    const Gate gate = this->gate();
    if (std::optional<Refusal> refusal = check_request(facts, gate)) {
      Reply reply = json_reply(head.version(), refusal->status, {{"error", refusal->reason}});
      reply.keep_alive(false);
      http::write(socket, reply, error);
      close_after_refusal(socket);
      break;
    }
    if (!proven && same_secret(facts.token_header, gate.session_token)) {
      proven = true;
      strangers.remove(id);
    }
    if (!parser.is_done()) {
      stream.set_deadline(Clock::now() + kBodyTime);
      http::read(stream, buffer, parser, error);
      if (error) {
        if (error == asio::error::timed_out || error == asio::error::eof) break;
        Reply reply = json_reply(head.version(), 400,
                                 {{"error", "the body cannot be read: " + error.message()}});
        reply.keep_alive(false);
        http::write(socket, reply, error);
        break;
      }
    }
    Reply reply = answer(parser.get(), facts);
    if (!parser.get().keep_alive()) reply.keep_alive(false);
    const bool keep = reply.keep_alive();
    http::write(socket, reply, error);
    if (error || !keep) break;
  }
  strangers.remove(id);
  socket.shutdown(tcp::socket::shutdown_both, error);
}

Server::Server(Api& api) : impl_(std::make_unique<Impl>(api)) {
  impl_->entry_token = random_hex(32);
  impl_->session_token = random_hex(32);
  beast::error_code error;
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(loopback.protocol(), error);
  if (!error) impl_->acceptor.bind(loopback, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw Error("cannot listen on 127.0.0.1: " + error.message());
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
}

Server::~Server() = default;

std::string Server::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->entry_token;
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
    try {
      std::thread([this](tcp::socket s) { impl_->serve_connection(std::move(s)); },
                  std::move(socket))
          .detach();
    } catch (const std::system_error&) {
      // No thread to spare: the connection closes unanswered, as the socket goes.
    }
  }
}

}  // namespace subtext::batch::serve
