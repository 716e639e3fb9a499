#include "connection.h"
#include "panelhost/network_error_text.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;
namespace s101 = emberplus::s101;

connection::connection(asio::ip::tcp::socket socket, connection_limits bounds)
    : socket_(std::move(socket)),
      keepAlive_(socket_.get_executor()),
      bounds_(bounds),
      decoder_(bounds.frames) {
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (bounds.sendBuffer > 0) {
    socket_.set_option(asio::socket_base::send_buffer_size(bounds.sendBuffer), ignored);
  }
  const auto remote = socket_.remote_endpoint(ignored);
  peer_ = ignored ? std::string("?")
                  : remote.address().to_string() + ":" + std::to_string(remote.port());
  lastAnswer_ = lastMessage_ = lastWritten_ = std::chrono::steady_clock::now();
}

void connection::start() {
  read();
  armKeepAlive();
}

void connection::answered() {
  lastAnswer_ = std::chrono::steady_clock::now();
  requestOut_ = false;
}

void connection::armKeepAlive() {
  if (bounds_.keepAliveAfter.count() <= 0 || !open_) {
    return;
  }
  keepAlive_.expires_at(requestOut_ ? requestSent_ + bounds_.answerTime
                                    : lastAnswer_ + bounds_.keepAliveAfter);
  keepAlive_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || !self->open_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (self->requestOut_) {
      if (now >= self->requestSent_ + self->bounds_.answerTime) {
        // Nothing written since the request, with bytes waiting: the peer reads nothing.
        if (self->queued_ > 0 && self->lastWritten_ <= self->requestSent_) {
          self->fail("the peer does not read what is sent to it (" + std::to_string(self->queued_) +
                     " bytes waited " + std::to_string(self->bounds_.answerTime.count()) + " ms)");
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

void connection::read() {
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                     const std::error_code& error, std::size_t n) {
    self->reading_ = false;
    if (!self->open_) {
      return;
    }
    if (error) {
      // Gone: what it sent and we did not hand over yet is answered to nobody.
      self->fail(error == asio::error::eof ? "the peer closed the connection"
                                           : networkErrorText(error));
      return;
    }
    std::string fault;
    self->decoder_.feed(self->buffer_.data(), n, [&](s101::event& e) {
      if (!fault.empty() || !self->open_) {
        return;
      }
      switch (e.what) {
        case s101::event::kind::keep_alive_request:
          self->sendRaw(s101::keepAliveResponse());
          break;
        case s101::event::kind::keep_alive_response:
          self->answered();
          break;
        case s101::event::kind::fault:
          fault = "malformed S101 data: " + e.fault;
          break;
        case s101::event::kind::message:
          self->inbox_.emplace_back(e.offset, std::move(e.payload));
          break;
      }
    });
    if (!fault.empty()) {
      self->fail(fault);
      return;
    }
    const std::size_t discarded = self->decoder_.discarded();
    if (discarded > 0 && discarded >= 2 * self->discardedTold_ && self->discarded_) {
      self->discardedTold_ = discarded;
      self->discarded_(discarded);
    }
    self->deliver();
  });
}

void connection::deliver() {
  // A few messages a turn, so that one peer's burst does not keep the others waiting.
  constexpr int kPerTurn = 16;
  for (int i = 0; i < kPerTurn && open_ && !held_ && !inbox_.empty(); ++i) {
    const auto [offset, payload] = std::move(inbox_.front());
    inbox_.pop_front();
    const glow::decode_result r = glow::decode(payload.data(), payload.size(), bounds_.messages);
    if (!r.ok) {
      fail("malformed Glow message (frame at byte " + std::to_string(offset) + " of the stream), " +
           r.error);
      return;
    }
    answered();
    lastMessage_ = lastAnswer_;
    if (on_.message) {
      on_.message(r.root);
    }
  }
  if (!open_ || held_) {
    return;
  }
  if (!inbox_.empty()) {
    if (!delivering_) {
      delivering_ = true;
      asio::post(socket_.get_executor(), [self = shared_from_this()]() {
        self->delivering_ = false;
        self->deliver();
      });
    }
    return;
  }
  if (!reading_) {
    read();
  }
}

void connection::release() {
  if (!held_ || !open_) {
    return;
  }
  held_ = false;
  if (!delivering_) {
    delivering_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()]() {
      self->delivering_ = false;
      self->deliver();
    });
  }
}

void connection::send(const glow::root& message) {
  if (open_) {
    sendRaw(s101::encodeMessage(glow::encode(message)));
  }
}

void connection::send(const std::vector<glow::root>& batch) {
  if (!open_) {
    return;
  }
  std::vector<std::uint8_t> bytes;
  for (const glow::root& message : batch) {
    const std::vector<std::uint8_t> frames = s101::encodeMessage(glow::encode(message));
    bytes.insert(bytes.end(), frames.begin(), frames.end());
  }
  sendRaw(std::move(bytes));
}

void connection::sendRaw(std::vector<std::uint8_t> bytes) {
  if (!open_) {
    return;
  }
  if (queued_ + bytes.size() > bounds_.maxQueuedBytes ||
      queue_.size() >= bounds_.maxQueuedMessages) {
    fail("the peer does not read what is sent to it (more than " +
         std::to_string(bounds_.maxQueuedBytes) + " bytes or " +
         std::to_string(bounds_.maxQueuedMessages) + " messages waiting)");
    return;
  }
  queued_ += bytes.size();
  queue_.push_back(std::move(bytes));
  if (!writing_) {
    write();
  }
}

void connection::write() {
  if (queue_.empty() || !open_) {
    writing_ = false;
    return;
  }
  // Everything queued goes in one gathered write (within what one system call takes).
  constexpr std::size_t kMostBuffers = 64;
  std::vector<asio::const_buffer> buffers;
  buffers.push_back(asio::buffer(queue_[0]) + frontWritten_);
  for (std::size_t i = 1; i < queue_.size() && i < kMostBuffers; ++i) {
    buffers.push_back(asio::buffer(queue_[i]));
  }
  writing_ = true;
  socket_.async_write_some(
      buffers, [self = shared_from_this()](const std::error_code& error, std::size_t n) {
        if (!self->open_) {
          return;
        }
        if (error) {
          self->fail(networkErrorText(error));
          return;
        }
        self->lastWritten_ = std::chrono::steady_clock::now();
        if (self->held_ || !self->inbox_.empty()) {
          self->answered();
        }
        self->queued_ -= n;
        while (n > 0) {
          const std::size_t left = self->queue_.front().size() - self->frontWritten_;
          if (n < left) {
            self->frontWritten_ += n;
            break;
          }
          n -= left;
          self->frontWritten_ = 0;
          self->queue_.pop_front();
        }
        self->write();
        if (self->on_.wrote) {
          self->on_.wrote();
        }
      });
}

void connection::close() {
  if (!open_) {
    return;
  }
  open_ = false;
  std::error_code ignored;
  keepAlive_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queue_.clear();
  queued_ = 0;
  frontWritten_ = 0;
  inbox_.clear();
  held_ = false;
}

void connection::fail(const std::string& why) {
  if (!open_) {
    return;
  }
  close();
  // Later: the caller may be iterating over the connections this would erase.
  asio::post(socket_.get_executor(), [self = shared_from_this(), why]() {
    if (self->on_.closed) {
      self->on_.closed(why);
    }
  });
}

}  // namespace panelhost::emberlink
