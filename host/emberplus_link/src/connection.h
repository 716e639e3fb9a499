// One TCP connection speaking S101 (over panelhost/link_connection.h): reads frames into Glow
// messages, answers keep-alive requests, and sends messages as S101 frames. Messages are
// handed over one at a time; an owner with work left holds the connection, and while it is
// held what the peer reads of our writes counts as an answer for the keep-alive (its own answer
// may wait behind the requests it sent). Lives on the
// network thread: every member is called there, and every callback comes from there.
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
#include "panelhost/link_connection.h"

namespace panelhost::emberlink {

// What one peer may cost us, and how long it may stay silent.
struct connection_limits {
  std::size_t maxQueuedBytes = 8u * 1024 * 1024;  // sent, not yet written to the socket
  std::size_t maxQueuedMessages = 4096;
  // The socket's own send buffer (0: the system's), so that a peer that reads nothing is
  // seen to stall before the system has taken megabytes for it.
  int sendBuffer = 0;
  emberplus::s101::limits frames;    // what is read
  emberplus::glow::limits messages;  // each message read
  // A keep-alive request after this long without an answer from the peer (a valid message
  // or a keep-alive response); 0: none. No answer within `answerTime` of the request closes
  // the connection.
  std::chrono::milliseconds keepAliveAfter{0};
  std::chrono::milliseconds answerTime{5000};
};

class connection : public link_connection {
 public:
  struct handlers {
    // A valid message. Calling hold() in it stops the next ones until release().
    std::function<void(const emberplus::glow::root& message)> message;
    // Malformed data, a lost or silent peer, a send queue past its bound. The connection is
    // closed at once; this is called later, from the network thread's queue, so never from
    // inside send() or a caller's loop.
    std::function<void(const std::string& why)> closed;
    // Some of what was queued has been written (queuedBytes() went down).
    std::function<void()> wrote;
  };

  connection(asio::ip::tcp::socket socket, connection_limits bounds = connection_limits());
  void setHandlers(handlers on);
  // Told that frames cut short by a new BOF were dropped: `bytes` in all, so far, each time
  // that count has doubled (a peer that sends nothing but BOFs costs a few lines, not one per
  // read). The link goes on.
  void onDiscarded(std::function<void(std::size_t bytes)> told) { discarded_ = std::move(told); }
  // Starts reading, and the keep-alives when the limits ask for them.
  void start();
  void send(const emberplus::glow::root& message);
  // The messages in one write, so the peer does not wait on a half-sent batch.
  void send(const std::vector<emberplus::glow::root>& batch);
  void sendRaw(std::vector<std::uint8_t> bytes) { enqueue(std::move(bytes)); }
  // The last valid message from the peer (or the connection's start when none came).
  std::chrono::steady_clock::time_point lastMessage() const { return lastMessage_; }

 private:
  void received(const std::uint8_t* data, std::size_t n) override;
  bool waiting() const override { return !inbox_.empty(); }
  void handOver() override;
  void written() override;
  void dropped() override;
  void armKeepAlive();
  void answered();
  std::shared_ptr<connection> self() {
    return std::static_pointer_cast<connection>(shared_from_this());
  }

  asio::steady_timer keepAlive_;
  connection_limits bounds_;
  handlers on_;
  std::function<void(std::size_t)> discarded_;
  emberplus::s101::decoder decoder_;
  // Messages read and not yet handed over: payload and the offset of its frame.
  std::deque<std::pair<std::size_t, std::vector<std::uint8_t>>> inbox_;
  std::size_t discardedTold_ = 0;
  bool requestOut_ = false;  // a keep-alive request waits for its answer
  std::chrono::steady_clock::time_point lastAnswer_, lastMessage_, requestSent_;
};

}  // namespace panelhost::emberlink
