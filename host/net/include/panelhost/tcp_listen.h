// How panelhost's servers (the web page, the Ember+ provider) listen on a TCP port.
#pragma once

#include <asio.hpp>

namespace panelhost {

// Opens `acceptor` on `endpoint` with the system's longest backlog. A port in use is an
// error (`ec`), never shared with another listener, and a restart may take the port of a
// panelhost that just ended. POSIX needs SO_REUSEADDR for the restart; Winsock allows it by
// default, and its SO_REUSEADDR would share a port that is in use.
inline void listenOn(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint,
                     asio::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
  if (!ec) {
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  }
#endif
  if (!ec) {
    acceptor.bind(endpoint, ec);
  }
  if (!ec) {
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
}

}  // namespace panelhost
