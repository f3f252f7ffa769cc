#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <utility>

namespace subtext::batch::serve {

// The open connections that have not yet shown the page's token, oldest first, by socket. At
// most `limit` are held: adding one more shuts the oldest down (its reads end at once), so
// that others holding connections open can never keep the page's own requests out. Safe to
// call from several threads; a socket stays open while it is listed (its owner removes it
// before closing it).
class Strangers {
 public:
  using Id = uint64_t;
  explicit Strangers(size_t limit) : limit_(limit) {}

  Id add(int socket);
  // The connection has shown the token, or ends: no longer listed. Once more is harmless.
  void remove(Id id);
  size_t size() const;

 private:
  size_t limit_;
  mutable std::mutex mutex_;
  std::list<std::pair<Id, int>> open_;
  Id next_ = 0;
};

}  // namespace subtext::batch::serve
