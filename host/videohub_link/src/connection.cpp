#include "connection.h"

#include <utility>
#include <vector>

namespace panelhost::videohublink {

connection::connection(asio::ip::tcp::socket socket, connection_limits bounds)
    : socket_(std::move(socket)),
      stall_(socket_.get_executor()),
      bounds_(bounds),
      decoder_(bounds.blocks) {
  std::error_code ignored;
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  if (bounds.sendBuffer > 0) {
    socket_.set_option(asio::socket_base::send_buffer_size(bounds.sendBuffer), ignored);
  }
  const auto remote = socket_.remote_endpoint(ignored);
  peer_ = ignored ? std::string("?")
                  : remote.address().to_string() + ":" + std::to_string(remote.port());
  lastWritten_ = std::chrono::steady_clock::now();
}

void connection::start() {
  read();
}

void connection::armStall() {
  stall_.expires_at(lastWritten_ + bounds_.stallTime);
  stall_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || !self->open_ || self->queued_ == 0) {
      return;
    }
    if (std::chrono::steady_clock::now() >= self->lastWritten_ + self->bounds_.stallTime) {
      self->fail("the peer does not read what is sent to it (" + std::to_string(self->queued_) +
                 " bytes waited " + std::to_string(self->bounds_.stallTime.count()) + " ms)");
      return;
    }
    self->armStall();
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
      std::string why =
          error == asio::error::eof ? "the peer closed the connection" : error.message();
      if (self->decoder_.midBlock()) {
        why += " inside a block";
      }
      self->fail(why);
      return;
    }
    self->decoder_.feed(self->buffer_.data(), n,
                        [&](videohub::event& e) { self->inbox_.push_back(std::move(e)); });
    self->deliver();
  });
}

void connection::deliver() {
  // A few blocks a turn, so that one peer's burst does not keep the others waiting.
  constexpr int kPerTurn = 16;
  for (int i = 0; i < kPerTurn && open_ && !held_ && !inbox_.empty(); ++i) {
    videohub::event e = std::move(inbox_.front());
    inbox_.pop_front();
    if (e.what == videohub::event::kind::fault) {
      if (on_.fault) {
        on_.fault(e.fault);
      }
    } else if (on_.block) {
      on_.block(e.value);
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

void connection::send(std::string bytes) {
  if (!open_ || bytes.empty()) {
    return;
  }
  if (queued_ + bytes.size() > bounds_.maxQueuedBytes || queue_.size() >= bounds_.maxQueuedBlocks) {
    fail("the peer does not read what is sent to it (more than " +
         std::to_string(bounds_.maxQueuedBytes) + " bytes or " +
         std::to_string(bounds_.maxQueuedBlocks) + " blocks waiting)");
    return;
  }
  if (queued_ == 0) {
    lastWritten_ = std::chrono::steady_clock::now();
    armStall();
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
          self->fail(error.message());
          return;
        }
        self->lastWritten_ = std::chrono::steady_clock::now();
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
      });
}

void connection::close() {
  if (!open_) {
    return;
  }
  open_ = false;
  std::error_code ignored;
  stall_.cancel();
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
  asio::post(socket_.get_executor(), [self = shared_from_this(), why]() {
    if (self->on_.closed) {
      self->on_.closed(why);
    }
  });
}

}  // namespace panelhost::videohublink
