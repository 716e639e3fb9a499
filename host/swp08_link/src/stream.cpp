/*
 * Moves bytes between a TCP socket and an SW-P-08 channel. Each read feeds the channel, then
 * checks whether it is lost, lets the owner add messages, writes the output, sets the timer and
 * reads again. At most one read and one write are under way, and their handlers hold the stream
 * alive.
 */
#include "stream.h"

#include <utility>

namespace panelhost::swp08link {

using clock_type = std::chrono::steady_clock;

// The executor comes from the member, as the parameter is already moved from; socket_ must
// therefore stay declared before timer_.
stream::stream(asio::ip::tcp::socket socket, swp08::channel_limits bounds)
    : socket_(std::move(socket)), timer_(socket_.get_executor()), channel_(bounds) {}

// Needs a shared_ptr owner, since read uses shared_from_this. Until this runs, send returns false.
void stream::start(on_message message, on_closed closed) {
  message_ = std::move(message);
  closed_ = std::move(closed);
  open_ = true;
  lastHeard_ = clock_type::now();
  asio::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  read();
}

bool stream::send(const swp08::message& m) {
  if (!open_ || !channel_.send(m, clock_type::now())) {
    return false;
  }
  flush();
  arm();
  return true;
}

void stream::close(const std::string& why) {
  if (!open_) {
    return;
  }
  // Cleared first, so that an owner calling close again from its callback returns at once.
  open_ = false;
  asio::error_code ignored;
  timer_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  on_closed closed = std::move(closed_);
  message_ = nullptr;
  afterRead_ = nullptr;
  if (closed) {
    closed(why);
  }
}

void stream::resume() {
  paused_ = false;
  if (open_ && !reading_) {
    read();
  }
}

void stream::read() {
  if (!open_ || paused_ || reading_) {
    return;
  }
  reading_ = true;
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer_), [self](asio::error_code ec, std::size_t n) {
    // reading_ stays set while the bytes are handled: a resume() meanwhile must not start
    // another read into the buffer being handled.
    if (!self->open_) {
      self->reading_ = false;
      return;
    }
    if (ec) {
      self->reading_ = false;
      self->close(ec == asio::error::eof ? "the peer closed the connection"
                                         : "reading failed: " + ec.message());
      return;
    }
    const auto now = clock_type::now();
    // Bytes that move none of these four counters do not count as having heard the peer.
    const std::size_t before = self->channel_.stats().received + self->channel_.stats().sent +
                               self->channel_.stats().retries + self->channel_.stats().stray;
    self->channel_.receive(self->buffer_.data(), n, now, [self](const swp08::message& m) {
      // One read can hold several messages, and handling one may close the stream; the rest are
      // then discarded.
      if (self->open_ && self->message_) {
        self->message_(m);
      }
    });
    const std::size_t after = self->channel_.stats().received + self->channel_.stats().sent +
                              self->channel_.stats().retries + self->channel_.stats().stray;
    if (after != before) {
      self->lastHeard_ = now;
    }
    self->reading_ = false;
    self->check();
    if (self->open_ && self->afterRead_) {
      self->afterRead_();
    }
    // The owner's callback may have closed the stream, for instance by dropping a slow client.
    if (!self->open_) {
      return;
    }
    self->flush();
    self->arm();
    self->read();
  });
}

void stream::check() {
  if (open_ && channel_.lost()) {
    close(channel_.lostReason());
  }
}

void stream::flush() {
  check();
  // writing_ must stay unchanged until its write completes, because asio does not copy it. Output
  // gathered meanwhile goes out when the handler calls flush again.
  if (!open_ || !writing_.empty() || channel_.outputSize() == 0) {
    return;
  }
  writing_ = channel_.takeOutput();
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(writing_), [self](asio::error_code ec, std::size_t) {
    self->writing_.clear();
    if (!self->open_) {
      return;
    }
    if (ec) {
      self->close("writing failed: " + ec.message());
      return;
    }
    self->flush();
  });
}

void stream::arm() {
  if (!open_) {
    return;
  }
  const clock_type::time_point when = channel_.deadline();
  if (when == armedFor_) {
    return;
  }
  armedFor_ = when;
  if (when == clock_type::time_point::max()) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(when);
  auto self = shared_from_this();
  timer_.async_wait([self, when](asio::error_code ec) {
    // A wait that had already expired when the timer was moved can still arrive without an error;
    // comparing deadlines discards it.
    if (ec || !self->open_ || self->armedFor_ != when) {
      return;
    }
    // Forgotten so that arm sets the timer again even if the deadline comes out the same.
    self->armedFor_ = clock_type::time_point::max();
    self->channel_.tick(clock_type::now());
    self->check();
    self->flush();
    self->arm();
  });
}

}  // namespace panelhost::swp08link
