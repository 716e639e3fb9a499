/*
 * Moves data both ways between the socket and Glow messages, and ends the connection when the peer
 * sends malformed data or falls silent. Bytes read pass through the S101 decoder into inbox_, from
 * which handOver() takes one payload at a time, decodes it and calls the owner's message handler.
 * The keep-alive timer and the reading and writing paths share lastAnswer_ and requestOut_, which
 * answered() updates together.
 */
#include "connection.h"

#include <utility>

namespace panelhost::emberlink {

namespace glow = emberplus::glow;
namespace s101 = emberplus::s101;

namespace {

link_send_limits sendLimits(const connection_limits& bounds) {
  link_send_limits l;
  l.maxQueuedBytes = bounds.maxQueuedBytes;
  l.maxQueuedEntries = bounds.maxQueuedMessages;
  l.entries = "messages";
  l.sendBuffer = bounds.sendBuffer;
  return l;
}

}  // namespace

connection::connection(asio::ip::tcp::socket socket, connection_limits bounds)
    : link_connection(std::move(socket), sendLimits(bounds)),
      keepAlive_(executor()),
      bounds_(bounds),
      decoder_(bounds.frames) {
  // The silence is counted from construction, so a peer that never says a word is timed like any
  // other.
  lastAnswer_ = lastMessage_ = std::chrono::steady_clock::now();
}

void connection::setHandlers(handlers on) {
  on_ = std::move(on);
  onClosed(on_.closed);
}

void connection::start() {
  link_connection::start();
  armKeepAlive();
}

void connection::answered() {
  lastAnswer_ = std::chrono::steady_clock::now();
  requestOut_ = false;
}

// One wait at a time, never moved when an answer comes: on waking it compares the clock with the
// latest times and arms itself again. With keepAliveAfter 5000 and an answer at 3000, it wakes at
// 5000, finds 8000 not reached and waits until then. The handler holds a shared pointer, so the
// connection outlives the wait.
void connection::armKeepAlive() {
  if (bounds_.keepAliveAfter.count() <= 0 || !open()) {
    return;
  }
  keepAlive_.expires_at(requestOut_ ? requestSent_ + bounds_.answerTime
                                    : lastAnswer_ + bounds_.keepAliveAfter);
  keepAlive_.async_wait([self = self()](const std::error_code& error) {
    if (error || !self->open()) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (self->requestOut_) {
      if (now >= self->requestSent_ + self->bounds_.answerTime) {
        // Nothing written since the request, with bytes waiting: the peer reads nothing.
        if (self->queuedBytes() > 0 && self->lastWritten() <= self->requestSent_) {
          self->fail("the peer does not read what is sent to it (" +
                     std::to_string(self->queuedBytes()) + " bytes waited " +
                     std::to_string(self->bounds_.answerTime.count()) + " ms)");
        } else {
          self->fail("no answer to a keep-alive within " +
                     std::to_string(self->bounds_.answerTime.count()) + " ms");
        }
        return;
      }
    } else if (now >= self->lastAnswer_ + self->bounds_.keepAliveAfter) {
      self->requestOut_ = true;
      self->requestSent_ = now;
      self->sendRaw(s101::keepAliveRequest());
    }
    self->armKeepAlive();
  });
}

void connection::received(const std::uint8_t* data, std::size_t n) {
  std::string fault;
  decoder_.feed(data, n, [&](s101::event& e) {
    if (!fault.empty() || !open()) {
      return;
    }
    switch (e.what) {
      case s101::event::kind::keep_alive_request:
        sendRaw(s101::keepAliveResponse());
        break;
      case s101::event::kind::keep_alive_response:
        answered();
        break;
      case s101::event::kind::fault:
        fault = "malformed S101 data: " + e.fault;
        break;
      case s101::event::kind::message:
        inbox_.emplace_back(e.offset, std::move(e.payload));
        break;
    }
  });
  // A fault is only noted inside the sink and acted on here, once feed() has returned; later
  // events of the same read are ignored.
  if (!fault.empty()) {
    fail(fault);
    return;
  }
  const std::size_t discarded = decoder_.discarded();
  // The first count is told at once, since discardedTold_ is 0; after 10 bytes the next report
  // comes at 20 or more.
  if (discarded > 0 && discarded >= 2 * discardedTold_ && discarded_) {
    discardedTold_ = discarded;
    discarded_(discarded);
  }
}

// Needs a message in inbox_, which is what waiting() reports. The payload is moved out first, so
// it outlasts a handler that closes the connection and so empties the inbox.
void connection::handOver() {
  const auto [offset, payload] = std::move(inbox_.front());
  inbox_.pop_front();
  const glow::decode_result r = glow::decode(payload.data(), payload.size(), bounds_.messages);
  if (!r.ok) {
    fail("malformed Glow message (frame at byte " + std::to_string(offset) + " of the stream), " +
         r.error);
    return;
  }
  // Counted only after decoding succeeded, and before the handler runs, so lastMessage() is
  // already current there.
  answered();
  lastMessage_ = lastAnswer_;
  if (on_.message) {
    on_.message(r.root);
  }
}

void connection::written() {
  // Messages still in the inbox count like a hold. Otherwise a write proves nothing, and the peer
  // has to answer for itself.
  if (held() || !inbox_.empty()) {
    answered();
  }
  if (on_.wrote) {
    on_.wrote();
  }
}

void connection::dropped() {
  keepAlive_.cancel();
  inbox_.clear();
}

void connection::send(const glow::root& message) {
  if (open()) {
    sendRaw(s101::encodeMessage(glow::encode(message)));
  }
}

void connection::send(const std::vector<glow::root>& batch) {
  if (!open()) {
    return;
  }
  std::vector<std::uint8_t> bytes;
  for (const glow::root& message : batch) {
    const std::vector<std::uint8_t> frames = s101::encodeMessage(glow::encode(message));
    bytes.insert(bytes.end(), frames.begin(), frames.end());
  }
  sendRaw(std::move(bytes));
}

}  // namespace panelhost::emberlink
