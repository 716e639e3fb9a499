/*
 * Accepts TCP connections on one address and hands each socket to a handler. open() must succeed
 * before start(), which begins a chain with one accept pending at a time; stop() ends it. Nothing
 * here takes a lock, so start() and stop() belong with the thread that runs io.
 */
#include "panelhost/link_listener.h"

#include <utility>

#include "panelhost/network_error_text.h"
#include "panelhost/tcp_listen.h"

namespace panelhost {

std::shared_ptr<link_listener> link_listener::make(asio::io_context& io) {
  return std::make_shared<link_listener>(token{}, io);
}

link_listener::link_listener(token, asio::io_context& io) : io_(io), acceptor_(io), retry_(io) {}

bool link_listener::open(const std::string& address, std::uint16_t port, std::string& error) {
  std::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) {
    error = "\"" + address + "\" is not an IP address";
    return false;
  }
  listenOn(acceptor_, asio::ip::tcp::endpoint(ip, port), ec);
  if (ec) {
    error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + networkErrorText(ec);
    std::error_code ignored;
    acceptor_.close(ignored);
    return false;
  }
  // Read back from the socket, because port 0 lets the system choose one.
  port_ = acceptor_.local_endpoint().port();
  return true;
}

void link_listener::start(accepted_handler accepted) {
  accepted_ = std::move(accepted);
  accept();
}

void link_listener::accept() {
  acceptor_.async_accept(
      [self = shared_from_this()](const std::error_code& error, asio::ip::tcp::socket socket) {
        if (self->stopped_) {
          return;
        }
        if (error) {
          // The pause keeps a lasting error, such as no free file descriptors, from turning into a
          // busy loop.
          self->retry_.expires_after(kRetryPause);
          self->retry_.async_wait([self](const std::error_code& cancelled) {
            if (!cancelled && !self->stopped_) {
              self->accept();
            }
          });
          return;
        }
        // A copy: the handler may stop the listener, which lets go of it.
        const accepted_handler accepted = self->accepted_;
        accepted(std::move(socket));
        if (!self->stopped_) {
          self->accept();
        }
      });
}

void link_listener::stop() {
  if (stopped_) {
    return;
  }
  // Set before the cancel and close, since a handler already queued still runs and has only this
  // flag to go by.
  stopped_ = true;
  std::error_code ignored;
  retry_.cancel();
  acceptor_.close(ignored);
  // The handler holds its provider: letting go of it here ends the cycle.
  accepted_ = nullptr;
}

}  // namespace panelhost
