// One TCP connection speaking Videohub blocks (over panelhost/link_connection.h): reads the
// stream into blocks and sends blocks as text. Blocks are handed over one at a time; an owner
// with work left holds the connection. A peer that reads nothing of what waits for it for
// `stallTime` is dropped. Lives on the network thread: every member is called there, and
// every callback comes from there.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "panelhost/link_connection.h"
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

class connection : public link_connection {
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
  void setHandlers(handlers on);
  void send(const std::string& bytes);
  // A cut block the peer left when it closed: the text for a loss.
  bool midBlock() const { return decoder_.midBlock(); }

 private:
  void received(const std::uint8_t* data, std::size_t n) override;
  bool waiting() const override { return !inbox_.empty(); }
  void handOver() override;
  std::string readLost(const std::error_code& error) const override;
  void dropped() override { inbox_.clear(); }

  handlers on_;
  videohub::decoder decoder_;
  std::deque<videohub::event> inbox_;  // read, not yet handed over
};

}  // namespace panelhost::videohublink
