// One end of an SW-P-08 link, without the socket: bytes in, bytes out, time given by the
// caller. Received frames are ACKed at once (NAKed when their count or checksum is wrong) and
// handed on; messages to send wait in a bounded queue and go one at a time, each retried on a
// NAK or after `retryAfter` without an answer, at most `maxRetries` times, after which the link
// is lost with the reason.
//
// The protocol numbers nothing, so an answer is the outstanding message's only while one is
// outstanding. When a message was sent again after a silence and then ACKed, the peer may
// still answer the earlier sending: the next message waits until those answers have come (they
// settle nothing) or `retryAfter` has passed, so that a late ACK never settles another message.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "swp08/frame.h"
#include "swp08/message.h"

namespace swp08 {

struct channel_limits {
  std::size_t maxQueued = 1024;             // messages waiting to be sent
  std::size_t maxQueuedBytes = 256 * 1024;  // their DATA bytes
  std::size_t maxOutput = 1024 * 1024;      // bytes handed out and not yet taken
  std::chrono::steady_clock::duration retryAfter = std::chrono::seconds(1);
  int maxRetries = 5;
};

class channel {
 public:
  using clock = std::chrono::steady_clock;
  using limits = channel_limits;
  struct counts {
    std::size_t received = 0;   // good frames
    std::size_t bad = 0;        // frames NAKed
    std::size_t unstuffed = 0;  // good frames with a count or checksum 0x10 sent once
    std::size_t sent = 0;       // messages settled by an ACK
    std::size_t retries = 0;
    std::size_t stray = 0;  // ACKs and NAKs with nothing to settle
  };
  // A received message (its DATA decoded; unknown commands too, which the caller ignores).
  using on_message = std::function<void(const message&)>;

  explicit channel(limits bounds = limits());

  void receive(const std::uint8_t* data, std::size_t size, clock::time_point now,
               const on_message& out);
  // Queues a message; false when it cannot be sent (nothing to encode), the queue is full or
  // the link is lost.
  bool send(const message& m, clock::time_point now);
  bool sendData(const bytes& data, clock::time_point now);
  // Retries what waited too long for its answer.
  void tick(clock::time_point now);
  // When tick() next has work, or clock::time_point::max() when it has none.
  clock::time_point deadline() const;

  // The bytes to write, taken by the caller.
  bytes takeOutput();
  std::size_t outputSize() const { return output_.size(); }
  // Nothing outstanding or waiting.
  bool idle() const { return !outstanding_ && queue_.empty(); }
  std::size_t queued() const { return queue_.size() + (outstanding_ ? 1 : 0); }
  bool lost() const { return !lostReason_.empty(); }
  const std::string& lostReason() const { return lostReason_; }
  const counts& stats() const { return counts_; }
  const std::string& lastFault() const { return lastFault_; }

 private:
  void put(const bytes& b);
  void transmit(clock::time_point now);
  void pump(clock::time_point now);
  void settle(bool acked, clock::time_point now);
  void lose(const std::string& why);

  limits bounds_;
  decoder decoder_;
  std::deque<bytes> queue_;
  std::size_t queuedBytes_ = 0;
  bytes output_;
  bool outstanding_ = false;
  bytes current_;
  clock::time_point sentAt_{};
  int retries_ = 0;
  int unanswered_ = 0;  // sendings of the outstanding message not yet answered
  int owed_ = 0;        // answers still due to a settled message's earlier sendings
  clock::time_point holdUntil_{};
  counts counts_;
  std::string lostReason_;
  std::string lastFault_;
};

// "command 0x02" for messages about a message.
std::string commandText(std::uint8_t command);

}  // namespace swp08
