/*
 * Bounds a list of sockets under one mutex, evicting from the front.
 */
#include "serve/strangers.h"

#include <sys/socket.h>

namespace subtext::batch::serve {

Strangers::Id Strangers::add(int socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The empty() check matters for a limit of 0, where front() would otherwise be called on an
  // empty list.
  while (!open_.empty() && open_.size() >= limit_) {
    shutdown(open_.front().second, SHUT_RDWR);
    open_.pop_front();
  }
  open_.emplace_back(++next_, socket);
  return next_;
}

void Strangers::remove(Id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_.remove_if([id](const std::pair<Id, int>& entry) { return entry.first == id; });
}

size_t Strangers::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

}  // namespace subtext::batch::serve
