// One SW-P-08 connection over TCP: the socket read into a channel (swp08/channel.h), the
// channel's answers and messages written out, its retry timer armed. The consumer and the
// provider each keep one per connection. Network thread only.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "swp08/channel.h"
#include "swp08/message.h"

namespace panelhost::swp08link {

class stream : public std::enable_shared_from_this<stream> {
 public:
  using on_message = std::function<void(const swp08::message& m)>;
  // Told once, when the connection ends: the peer closed it, a read or write failed, or the
  // channel was lost (its reason).
  using on_closed = std::function<void(const std::string& why)>;

  stream(asio::ip::tcp::socket socket, swp08::channel_limits bounds);
  void start(on_message message, on_closed closed);
  // Called after every read once its bytes are handled (answers settled, messages handed
  // on): where a provider tops up the channel from a client's waiting requests.
  void onRead(std::function<void()> read) { afterRead_ = std::move(read); }
  // Queues a message; false when the channel cannot take it (see channel::send).
  bool send(const swp08::message& m);
  void close(const std::string& why);

  // Reading waits while paused (the provider, while its routes wait for the session).
  void pause() { paused_ = true; }
  void resume();

  bool open() const { return open_; }
  bool idle() const { return channel_.idle(); }
  std::size_t queued() const { return channel_.queued(); }
  // When a good frame, ACK or NAK last came.
  std::chrono::steady_clock::time_point lastHeard() const { return lastHeard_; }
  const swp08::channel& link() const { return channel_; }

 private:
  void read();
  void flush();
  void arm();
  void check();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  swp08::channel channel_;
  on_message message_;
  on_closed closed_;
  std::function<void()> afterRead_;
  std::array<std::uint8_t, 4096> buffer_{};
  swp08::bytes writing_;
  bool open_ = false;
  bool paused_ = false;
  bool reading_ = false;
  std::size_t heard_ = 0;
  std::chrono::steady_clock::time_point lastHeard_{};
  std::chrono::steady_clock::time_point armedFor_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace panelhost::swp08link
