// How a router link's provider listens: parses the address, listens on it
// (panelhost/tcp_listen.h), and hands each socket it accepts to the provider on the network
// thread. An accept that fails (out of descriptors and the like) is tried again after a pause
// rather than in a spin. open() is called before the network work begins, every other member
// on the network thread.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace panelhost {

class link_listener : public std::enable_shared_from_this<link_listener> {
 public:
  using accepted_handler = std::function<void(asio::ip::tcp::socket socket)>;

  static std::shared_ptr<link_listener> make(asio::io_context& io);

  // Listens on `address` (an IP address) and `port` (0: one the system picks). False with
  // `error` ("\"x\" is not an IP address", "cannot listen on x:p: <why>") when it cannot.
  bool open(const std::string& address, std::uint16_t port, std::string& error);
  // The port listened on (the one picked when 0 was asked for).
  std::uint16_t port() const { return port_; }
  // Accepts until stop(), handing each socket to `accepted`.
  void start(accepted_handler accepted);
  // Closes the port; nothing more is accepted or handed over.
  void stop();

  // Between accepts that fail.
  static constexpr std::chrono::milliseconds kRetryPause{100};

  link_listener(const link_listener&) = delete;
  link_listener& operator=(const link_listener&) = delete;

 private:
  struct token {};

 public:
  link_listener(token, asio::io_context& io);

 private:
  void accept();

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  accepted_handler accepted_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
};

}  // namespace panelhost
