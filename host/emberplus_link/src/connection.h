// One TCP connection speaking S101: reads frames into Glow messages, answers keep-alive
// requests, queues what is sent. Lives on the network thread: every member is called there,
// and every callback comes from there.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emberplus/glow.h"
#include "emberplus/s101.h"

namespace panelhost::emberlink {

class connection : public std::enable_shared_from_this<connection> {
 public:
  struct handlers {
    std::function<void(const emberplus::glow::root&)> message;
    // Malformed data or a lost peer; the connection is closed when this is called.
    std::function<void(const std::string& why)> closed;
  };

  connection(asio::ip::tcp::socket socket, handlers on = handlers());
  void setHandlers(handlers on) { on_ = std::move(on); }
  // Starts reading, and with `keepAlive` a keep-alive request every period; no data from the
  // peer for three periods closes the connection.
  void start(std::chrono::milliseconds keepAlive);
  void send(const emberplus::glow::root& message);
  void sendRaw(std::vector<std::uint8_t> bytes);
  // Closes without calling `closed`.
  void close();
  bool open() const { return open_; }
  const std::string& peer() const { return peer_; }

  // Bounds on what one peer may cost us.
  static constexpr std::size_t kMaxQueuedBytes = 64u * 1024 * 1024;

 private:
  void read();
  void write();
  void tick();
  void fail(const std::string& why);

  asio::ip::tcp::socket socket_;
  asio::steady_timer keepAlive_;
  handlers on_;
  emberplus::s101::decoder decoder_;
  std::array<std::uint8_t, 16384> buffer_{};
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool open_ = true;
  std::chrono::milliseconds period_{0};
  std::chrono::steady_clock::time_point lastHeard_;
  std::string peer_;
};

// "host:port" into its parts; false when it is not of that form.
bool splitAddress(const std::string& address, std::string& host, std::uint16_t& port);

}  // namespace panelhost::emberlink
