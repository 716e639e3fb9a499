// What one TCP connection of a router link does whatever its protocol: Nagle's delay off, the
// bytes read handed to the protocol's decoder, what the protocol sends queued within a bound
// of entries and bytes and written in one gathered write, and an optional deadline for a peer
// that reads nothing. What the decoder yields waits in the protocol's own inbox and is handed
// over a few at a time; an owner with work left holds the connection, and until it lets go
// nothing more is handed over or read, so a peer's pipelined requests wait in its own socket,
// not in our memory. A protocol derives from this class and keeps only its framing. Lives on
// the network thread: every member is called there, and every callback comes from there.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panelhost {

// What one peer may cost in what waits to be written, and how long it may leave it waiting.
struct link_send_limits {
  std::size_t maxQueuedBytes = 8u * 1024 * 1024;  // sent, not yet written to the socket
  std::size_t maxQueuedEntries = 4096;
  // What an entry is called in the message when the bound is passed ("messages", "blocks").
  const char* entries = "messages";
  // The socket's own send buffer (0: the system's), so that a peer that reads nothing is
  // seen to stall before the system has taken megabytes for it.
  int sendBuffer = 0;
  // Bytes that wait this long with nothing of them written close the connection; 0: no such
  // deadline (the protocol watches its peer otherwise).
  std::chrono::milliseconds stallTime{0};
};

class link_connection : public std::enable_shared_from_this<link_connection> {
 public:
  link_connection(const link_connection&) = delete;
  link_connection& operator=(const link_connection&) = delete;
  virtual ~link_connection() = default;

  // Called once, later, from the network thread's queue, when the connection failed.
  void onClosed(std::function<void(const std::string& why)> closed) { closed_ = std::move(closed); }
  // Starts reading.
  void start();
  // No more is handed over, and nothing more is read, until release().
  void hold() { held_ = true; }
  void release();
  // Closes without calling `closed`; what was read and not handed over, and what waits to be
  // written, are dropped.
  void close();
  // Closes and calls `closed` with `why` later: the caller may be iterating over the
  // connections that call would erase.
  void fail(const std::string& why);
  bool open() const { return open_; }
  bool held() const { return held_; }
  const std::string& peer() const { return peer_; }
  std::size_t queuedBytes() const { return queued_; }
  // When something queued was last written (or the connection's start).
  std::chrono::steady_clock::time_point lastWritten() const { return lastWritten_; }

 protected:
  link_connection(asio::ip::tcp::socket socket, link_send_limits bounds);
  // Queues bytes for the peer; past the bound, fails the connection instead.
  void enqueue(std::vector<std::uint8_t> bytes);
  asio::any_io_executor executor() { return socket_.get_executor(); }

  // The protocol's part. `received` decodes what was read into its inbox (or fails the
  // connection); `waiting` says whether its inbox holds anything; `handOver` hands its front
  // over. `readLost` words a read that failed, `written` follows each write, `dropped` clears
  // the protocol's own state when the connection closes.
  virtual void received(const std::uint8_t* data, std::size_t n) = 0;
  virtual bool waiting() const = 0;
  virtual void handOver() = 0;
  virtual std::string readLost(const std::error_code& error) const;
  virtual void written() {}
  virtual void dropped() {}

 private:
  void read();
  void deliver();
  void postDeliver();
  void write();
  void armStall();

  asio::ip::tcp::socket socket_;
  asio::steady_timer stall_;
  link_send_limits bounds_;
  std::function<void(const std::string&)> closed_;
  std::array<std::uint8_t, 16384> buffer_{};
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_ = 0;
  std::size_t frontWritten_ = 0;  // of the queue's front
  bool writing_ = false;
  bool held_ = false;
  bool reading_ = false;
  bool delivering_ = false;  // a turn of deliver() is posted
  bool open_ = true;
  std::chrono::steady_clock::time_point lastWritten_;
  std::string peer_;
};

}  // namespace panelhost
