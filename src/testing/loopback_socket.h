#pragma once

namespace subtext::testing {

// A blocking TCP connection to 127.0.0.1:`port`, as a socket the caller closes; -1 when it
// cannot be made. Reads on it give up after `patience_s` seconds (0: never).
int connect_loopback(int port, int patience_s = 0);

}  // namespace subtext::testing
