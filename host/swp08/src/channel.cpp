/*
 * Runs a stop-and-wait exchange over byte buffers: sendData() queues DATA, pump() makes the front
 * message the outstanding one and transmit() frames it into the output. Answers come through
 * receive() to settle(), which frees the way for the next message or sends the same one again,
 * while tick() does so on silence. The caller drives it all: it passes in the time, calls tick()
 * by deadline(), and writes what takeOutput() gives.
 */
#include "swp08/channel.h"

#include <cstdio>

namespace swp08 {

std::string commandText(std::uint8_t command) {
  char text[16];
  std::snprintf(text, sizeof text, "command 0x%02X", command);
  return text;
}

channel::channel(limits bounds) : bounds_(bounds) {}

void channel::put(const bytes& b) {
  if (lost()) {
    return;
  }
  if (output_.size() + b.size() > bounds_.maxOutput) {
    lose("the peer reads nothing of what is sent (" + std::to_string(output_.size()) +
         " bytes waiting)");
    return;
  }
  output_.insert(output_.end(), b.begin(), b.end());
}

void channel::lose(const std::string& why) {
  if (lost()) {
    return;
  }
  // A non-empty reason is itself the lost state, so `why` must hold text; the first reason stays.
  // Output already framed is kept for takeOutput().
  lostReason_ = why;
  queue_.clear();
  queuedBytes_ = 0;
  outstanding_ = false;
  owed_ = 0;
}

void channel::receive(const std::uint8_t* data, std::size_t size, clock::time_point now,
                      const on_message& out) {
  if (lost()) {
    return;
  }
  decoder_.feed(data, size, [&](frame_event& e) {
    if (lost()) {
      return;
    }
    switch (e.what) {
      case frame_event::kind::ack:
        settle(true, now);
        break;
      case frame_event::kind::nak:
        settle(false, now);
        break;
      case frame_event::kind::bad:
        ++counts_.bad;
        lastFault_ = "frame at byte " + std::to_string(e.offset) + ": " + e.fault;
        put(nakBytes());
        break;
      case frame_event::kind::message:
        ++counts_.received;
        if (e.unstuffed) {
          ++counts_.unstuffed;
        }
        // The ACK goes in before the handler runs, so a reply sent from `out` follows it in the
        // output.
        put(ackBytes());
        if (!e.data.empty()) {  // an empty frame only keeps the link alive
          out(decode(e.data));
        }
        break;
    }
  });
}

bool channel::send(const message& m, clock::time_point now) {
  const bytes data = encode(m);
  return !data.empty() && sendData(data, now);
}

bool channel::sendData(const bytes& data, clock::time_point now) {
  // The outstanding message has left the queue and counts towards neither bound.
  if (lost() || data.size() > kMaxData || queue_.size() >= bounds_.maxQueued ||
      queuedBytes_ + data.size() > bounds_.maxQueuedBytes) {
    return false;
  }
  queue_.push_back(data);
  queuedBytes_ += data.size();
  pump(now);
  return true;
}

void channel::transmit(clock::time_point now) {
  bytes f;
  appendFrame(f, current_);
  put(f);
  sentAt_ = now;
  ++unanswered_;
}

void channel::pump(clock::time_point now) {
  if (outstanding_ || queue_.empty() || lost()) {
    return;
  }
  // An answer carries no number, so sending now could let a late ACK settle the new message.
  if (owed_ > 0) {
    if (now < holdUntil_) {
      return;
    }
    owed_ = 0;  // those answers will not come
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  queuedBytes_ -= current_.size();
  outstanding_ = true;
  retries_ = 0;
  unanswered_ = 0;
  transmit(now);
}

void channel::settle(bool acked, clock::time_point now) {
  if (!outstanding_) {
    if (owed_ > 0) {
      --owed_;  // an earlier sending's answer: it settles nothing
      pump(now);
    } else {
      ++counts_.stray;
    }
    return;
  }
  --unanswered_;
  if (acked) {
    ++counts_.sent;
    outstanding_ = false;
    // Sent twice and ACKed once, a message leaves one answer owed; sent once, it leaves none and
    // the next goes at once.
    owed_ = unanswered_;
    holdUntil_ = now + bounds_.retryAfter;
    pump(now);
    return;
  }
  if (unanswered_ > 0) {
    return;  // the NAK of an earlier sending: the later one is still on its way
  }
  if (retries_ >= bounds_.maxRetries) {
    lose(commandText(current_.empty() ? 0 : current_[0]) + " was NAKed " +
         std::to_string(retries_ + 1) + " times");
    return;
  }
  ++retries_;
  ++counts_.retries;
  transmit(now);
}

void channel::tick(clock::time_point now) {
  if (lost()) {
    return;
  }
  if (outstanding_ && now - sentAt_ >= bounds_.retryAfter) {
    // With maxRetries 5, the sixth sending's silence loses the link.
    if (retries_ >= bounds_.maxRetries) {
      lose(commandText(current_.empty() ? 0 : current_[0]) + " went unanswered " +
           std::to_string(retries_ + 1) + " times");
      return;
    }
    ++retries_;
    ++counts_.retries;
    transmit(now);
    return;
  }
  pump(now);
}

channel::clock::time_point channel::deadline() const {
  if (lost()) {
    return clock::time_point::max();
  }
  if (outstanding_) {
    return sentAt_ + bounds_.retryAfter;
  }
  // The hold matters only when a message waits behind it; an empty queue needs no wake-up.
  if (owed_ > 0 && !queue_.empty()) {
    return holdUntil_;
  }
  return clock::time_point::max();
}

bytes channel::takeOutput() {
  bytes out;
  out.swap(output_);
  return out;
}

}  // namespace swp08
