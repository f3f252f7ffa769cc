#pragma once

#include <memory>
#include <string>

#include "serve/api.h"
#include "serve/request_checks.h"

namespace subtext::batch::serve {

// Listens on 127.0.0.1 at a port the system picks and answers each connection on a thread of
// its own: every request goes through check_request first, then to `api`. The address to
// open, with the token in it, is address().
class Server {
 public:
  // Throws Error when it cannot listen.
  explicit Server(Api& api);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string address() const;
  // Answers connections until the process ends.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes from the system, as hex.
std::string random_token();

}  // namespace subtext::batch::serve
