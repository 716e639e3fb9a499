// One TCP connection speaking Videohub blocks: reads the stream into blocks, queues what is
// sent and writes what has queued up in one gathered write, with Nagle's delay off. Blocks are
// handed over one at a time; an owner with work left holds the connection, and until it lets
// go nothing more is handed over or read, so a peer's pipelined blocks wait in its own socket,
// not in our memory. A peer that reads nothing of what waits for it for `stallTime` is
// dropped. Lives on the network thread: every member is called there, and every callback
// comes from there.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "videohub/block.h"

namespace panelhost::videohublink {

// What one peer may cost us.
struct connection_limits {
  std::size_t maxQueuedBytes = 8u * 1024 * 1024;  // sent, not yet written to the socket
  std::size_t maxQueuedBlocks = 4096;
  // The socket's own send buffer (0: the system's), so that a peer that reads nothing is
  // seen to stall before the system has taken megabytes for it.
  int sendBuffer = 0;
  std::chrono::milliseconds stallTime{5000};
  videohub::limits blocks;  // what is read
};

class connection : public std::enable_shared_from_this<connection> {
 public:
  struct handlers {
    // A block read whole. Calling hold() in it stops the next ones until release().
    std::function<void(const videohub::block& b)> block;
    // A block the decoder refused (too long, a control byte); reading goes on unless the
    // owner closes.
    std::function<void(const std::string& why)> fault;
    // A lost or stalled peer, a send queue past its bound. The connection is closed at once;
    // this is called later, from the network thread's queue, never from inside send().
    std::function<void(const std::string& why)> closed;
  };

  connection(asio::ip::tcp::socket socket, connection_limits bounds = connection_limits());
  void setHandlers(handlers on) { on_ = std::move(on); }
  void start();
  void send(std::string bytes);
  void hold() { held_ = true; }
  void release();
  // Closes without calling `closed`; what was read and not handed over, and what waits to be
  // written, are dropped.
  void close();
  // Closes and calls `closed` with `why` later, as for a fault of the connection itself.
  void fail(const std::string& why);
  bool open() const { return open_; }
  const std::string& peer() const { return peer_; }
  std::size_t queuedBytes() const { return queued_; }
  // A cut block the peer left when it closed: the text for a loss.
  bool midBlock() const { return decoder_.midBlock(); }

 private:
  void read();
  void deliver();
  void write();
  void armStall();

  asio::ip::tcp::socket socket_;
  asio::steady_timer stall_;
  connection_limits bounds_;
  handlers on_;
  videohub::decoder decoder_;
  std::array<char, 16384> buffer_{};
  std::deque<std::string> queue_;
  std::size_t queued_ = 0;
  std::size_t frontWritten_ = 0;  // of the queue's front
  bool writing_ = false;
  std::deque<videohub::event> inbox_;  // read, not yet handed over
  bool held_ = false;
  bool reading_ = false;
  bool delivering_ = false;  // a turn of deliver() is posted
  bool open_ = true;
  std::chrono::steady_clock::time_point lastWritten_;
  std::string peer_;
};

}  // namespace panelhost::videohublink
