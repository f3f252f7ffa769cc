#include "service.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "recognition_queue.h"

namespace subtext::local_ocr {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr int kThreads = 4;  // network threads; recognition runs on a thread of its own

std::mutex log_mutex;

// Whether accepting failed for want of descriptors or memory, which a retry at once does not
// bring back.
bool out_of_resources(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::not_enough_memory || ec == errc::no_buffer_space;
}

void log_reply(const std::string& what, int status) {
  const std::string line = what + ' ' + std::to_string(status) + '\n';
  std::lock_guard<std::mutex> lock(log_mutex);
  std::cerr << line << std::flush;
}

}  // namespace

struct Service::Impl {
  ServiceOptions options;
  Endpoints endpoints;
  ssl::context tls{ssl::context::tls_server};
  asio::io_context io{kThreads};
  tcp::acceptor acceptor{io};
  // The accept loop runs on the service's threads while stop() closes the acceptor: each use of
  // it holds this, so an accept is never started on an acceptor being closed.
  std::mutex acceptor_mutex;
  asio::steady_timer pause{io};  // before accepting again when descriptors ran out
  // After io: its jobs hold connections, which must go before the io_context they belong to.
  RecognitionQueue recognitions{1, options.waiting_limit};
  int port = 0;
  std::atomic<bool> running{false};

  Impl(const ServiceOptions& o, LineReader reader)
      : options(o),
        endpoints({o.client_id, o.client_secret, o.max_side, o.token_lifetime_s},
                  std::move(reader)) {}

  void accept();
};

namespace {

// One client connection: reads a request, answers it, and reads the next one while both sides
// keep the connection; closes after anything it cannot read whole.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, ssl::context& tls, Endpoints& endpoints,
             RecognitionQueue& recognitions, const ServiceOptions& options)
      : stream_(std::move(socket), tls),
        timer_(stream_.get_executor()),
        endpoints_(endpoints),
        recognitions_(recognitions),
        options_(options) {}

  void start() {
    arm();
    stream_.async_handshake(ssl::stream_base::server,
                            beast::bind_front_handler(&Connection::on_handshake, self()));
  }

 private:
  std::shared_ptr<Connection> self() { return shared_from_this(); }
  // Bounds the next step. A step that runs out of time is cancelled rather than the socket
  // closed, so that a request cut short can still be answered.
  void arm() {
    timer_.expires_after(std::chrono::seconds(options_.timeout_s));
    timer_.async_wait([self = self()](beast::error_code ec) {
      // A wait that was re-armed or stopped, or that expired as the step ended and was
      // re-armed before this ran, leaves the step alone.
      if (ec || self->timer_.expiry() > asio::steady_timer::clock_type::now()) return;
      self->timed_out_ = true;
      beast::error_code ignored;
      self->socket().cancel(ignored);
    });
  }
  tcp::socket& socket() { return stream_.next_layer(); }

  void on_handshake(beast::error_code ec) {
    if (ec) return drop();
    read_header();
  }

  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(options_.max_body);
    arm();
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::on_header, self()));
  }

  void on_header(beast::error_code ec, std::size_t) {
    if (ec) return on_failure(ec);
    // Clients that wait for a go-ahead before a body get it at once.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      continue_.emplace(http::status::continue_, parser_->get().version());
      http::async_write(stream_, *continue_,
                        beast::bind_front_handler(&Connection::on_continue, self()));
      return;
    }
    read_body();
  }

  void on_continue(beast::error_code ec, std::size_t) {
    if (ec) return drop();
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::on_body, self()));
  }

  void on_body(beast::error_code ec, std::size_t) {
    if (ec) return on_failure(ec);
    const auto& request = parser_->get();
    WireRequest wire{std::string(request.method_string()), std::string(request.target()),
                     std::move(parser_->get().body())};
    const bool keep_alive = request.keep_alive();
    std::string what = Connection::what(wire.method, wire.target);
    cv::Mat picture;
    if (std::optional<WireReply> now = endpoints_.answer_at_once(wire, picture)) {
      return respond(std::move(*now), keep_alive, what);
    }
    // The picture waits for the reader off the network threads; the queue's bound, not the
    // step timer, limits the wait.
    timer_.cancel();
    const bool queued = recognitions_.submit([self = self(), picture, keep_alive, what] {
      WireReply reply = self->endpoints_.read(picture);
      asio::post(self->stream_.get_executor(),
                 [self, reply = std::move(reply), keep_alive, what]() mutable {
                   self->respond(std::move(reply), keep_alive, what);
                 });
    });
    if (!queued) respond(Endpoints::busy(), keep_alive, what);
  }

  // Anything that stops a request from being read whole ends the connection; the client gets
  // one reply if it may still be listening.
  void on_failure(beast::error_code ec) {
    const bool begun = parser_->got_some();
    unread_input_ = true;
    if (ec == http::error::end_of_stream || (timed_out_ && !begun)) return close();
    if (ec == http::error::body_limit) {  // the header is whole: the limit is checked after it
      const auto& request = parser_->get();
      WireRequest wire{std::string(request.method_string()), std::string(request.target()), "",
                       true};
      return respond(endpoints_.answer(wire), false, what(wire.method, wire.target));
    }
    if (timed_out_) return respond(Endpoints::malformed(408), false, "");
    if (ec == http::error::header_limit) return respond(Endpoints::malformed(431), false, "");
    if (ec.category() == http::make_error_code(http::error::bad_target).category()) {
      return respond(Endpoints::malformed(400), false, "");
    }
    drop();  // the transport failed: nobody to answer
  }

  static std::string what(const std::string& method, const std::string& target) {
    return method + ' ' + path_of(target);
  }

  void respond(WireReply reply, bool keep_alive, const std::string& what) {
    log_reply(what.empty() ? "malformed request" : what, reply.status);
    response_.emplace(static_cast<http::status>(reply.status), 11);
    response_->set(http::field::content_type, "application/json");
    response_->keep_alive(keep_alive);
    response_->body() = std::move(reply.json);
    response_->prepare_payload();
    arm();
    http::async_write(stream_, *response_,
                      beast::bind_front_handler(&Connection::on_written, self()));
  }

  void on_written(beast::error_code ec, std::size_t) {
    if (ec) return drop();
    if (response_->keep_alive()) return read_header();
    if (unread_input_ || buffer_.size() > 0) return linger();
    close();
  }

  // After a request it could not read whole, or with requests of the client's still unread,
  // the client may still be sending. Closing now would reset the connection and could cost
  // the client its reply, so the service ends its side and reads and drops what comes until
  // the client closes or time runs out.
  void linger() {
    beast::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_send, ignored);
    arm();
    drain();
  }

  void drain() {
    socket().async_read_some(asio::buffer(discard_),
                             [self = self()](beast::error_code ec, std::size_t) {
                               if (ec) return self->drop();
                               self->drain();
                             });
  }

  void close() {
    arm();
    stream_.async_shutdown([self = self()](beast::error_code) { self->drop(); });
  }

  void drop() {
    timer_.cancel();
    beast::error_code ignored;
    socket().close(ignored);
  }

  beast::ssl_stream<tcp::socket> stream_;
  asio::steady_timer timer_;
  bool timed_out_ = false;
  bool unread_input_ = false;
  char discard_[16384];
  Endpoints& endpoints_;
  RecognitionQueue& recognitions_;
  const ServiceOptions& options_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> response_;
};

}  // namespace

void Service::Impl::accept() {
  std::lock_guard<std::mutex> hold(acceptor_mutex);
  if (!acceptor.is_open()) return;
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (out_of_resources(ec)) {
      // The client stays in the backlog, so trying again at once fails again at once and
      // spins; trying again after a pause lets connections end and free their descriptors.
      pause.expires_after(std::chrono::milliseconds(100));
      pause.async_wait([this](beast::error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    // An error left: a client that left before it was taken.
    if (!ec) {
      std::make_shared<Connection>(std::move(socket), tls, endpoints, recognitions, options)
          ->start();
    }
    accept();
  });
}

Service::Service(const ServiceOptions& options, LineReader reader)
    : impl_(new Impl(options, std::move(reader))) {
  ssl::context& tls = impl_->tls;
  try {
    tls.use_certificate_chain(asio::buffer(options.cert_pem));
    tls.use_private_key(asio::buffer(options.key_pem), ssl::context::pem);
  } catch (const boost::system::system_error&) {
    throw std::runtime_error("unreadable certificate or key");
  }
  if (SSL_CTX_check_private_key(tls.native_handle()) != 1) {
    throw std::runtime_error("the certificate does not fit the key");
  }
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);

  beast::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  tcp::acceptor& acceptor = impl_->acceptor;
  const tcp::endpoint where(address, static_cast<unsigned short>(options.port));
  if (!ec) acceptor.open(where.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + options.address + ":" +
                             std::to_string(options.port) + ": " + ec.message());
  }
  impl_->port = acceptor.local_endpoint().port();
}

Service::~Service() { stop(); }

int Service::port() const { return impl_->port; }

void Service::serve() {
  impl_->accept();
  impl_->running = true;
  std::vector<std::thread> helpers;
  for (int i = 1; i < kThreads; ++i) helpers.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (std::thread& helper : helpers) helper.join();
  impl_->running = false;
}

void Service::stop() {
  asio::post(impl_->io, [impl = impl_.get()] {
    std::lock_guard<std::mutex> hold(impl->acceptor_mutex);
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->io.stop();
}

bool Service::running() const { return impl_->running; }

}  // namespace subtext::local_ocr
