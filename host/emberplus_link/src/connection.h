// One TCP connection speaking S101: reads frames into Glow messages, answers keep-alive
// requests, queues what is sent and writes what has queued up in one gathered write, with
// Nagle's delay off (small requests would otherwise wait on the peer's delayed ack). Messages
// are handed over one at a time; an owner with work left holds the connection, and until it
// lets go nothing more is decoded or read, so a peer's pipelined requests wait in its own
// socket, not in our memory. Lives on the network thread: every member is called there, and
// every callback comes from there.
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

#include "emberplus/glow.h"
#include "emberplus/s101.h"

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

class connection : public std::enable_shared_from_this<connection> {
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
  void setHandlers(handlers on) { on_ = std::move(on); }
  // Told that frames cut short by a new BOF were dropped: `bytes` in all, so far, each time
  // that count has doubled (a peer that sends nothing but BOFs costs a few lines, not one per
  // read). The link goes on.
  void onDiscarded(std::function<void(std::size_t bytes)> told) { discarded_ = std::move(told); }
  // Starts reading, and the keep-alives when the limits ask for them.
  void start();
  void send(const emberplus::glow::root& message);
  // The messages in one write, so the peer does not wait on a half-sent batch.
  void send(const std::vector<emberplus::glow::root>& batch);
  void sendRaw(std::vector<std::uint8_t> bytes);
  // No more messages are handed over, and nothing more is read, until release(). While held,
  // what the peer reads of our writes counts as an answer for the keep-alive (its own answer
  // may wait behind the requests it sent).
  void hold() { held_ = true; }
  void release();
  // Closes without calling `closed`; what was read and not handed over, and what waits to be
  // written, are dropped.
  void close();
  bool open() const { return open_; }
  const std::string& peer() const { return peer_; }
  // The last valid message from the peer (or the connection's start when none came).
  std::chrono::steady_clock::time_point lastMessage() const { return lastMessage_; }
  std::size_t queuedBytes() const { return queued_; }

 private:
  void read();
  void deliver();
  void write();
  void armKeepAlive();
  void answered();
  void fail(const std::string& why);

  asio::ip::tcp::socket socket_;
  asio::steady_timer keepAlive_;
  connection_limits bounds_;
  handlers on_;
  std::function<void(std::size_t)> discarded_;
  emberplus::s101::decoder decoder_;
  std::array<std::uint8_t, 16384> buffer_{};
  std::deque<std::vector<std::uint8_t>> queue_;
  std::size_t queued_ = 0;
  std::size_t frontWritten_ = 0;  // of the queue's front
  bool writing_ = false;
  // Messages read and not yet handed over: payload and the offset of its frame.
  std::deque<std::pair<std::size_t, std::vector<std::uint8_t>>> inbox_;
  bool held_ = false;
  bool reading_ = false;
  bool delivering_ = false;  // a turn of deliver() is posted
  std::size_t discardedTold_ = 0;
  bool open_ = true;
  bool requestOut_ = false;  // a keep-alive request waits for its answer
  std::chrono::steady_clock::time_point lastAnswer_, lastMessage_, requestSent_, lastWritten_;
  std::string peer_;
};

}  // namespace panelhost::emberlink
