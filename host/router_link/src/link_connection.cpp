/*
 * Runs two loops on one socket. Inbound, read() passes bytes to received(), and deliver() empties
 * the inbox before it starts the next read. Outbound, enqueue() starts write() when none is in
 * progress, and each completed write starts the next until the queue is empty. The read, write and
 * stall handlers keep the connection alive through a shared_ptr and test open_ before they act,
 * because close() can come while they are pending.
 */
#include "panelhost/link_connection.h"

#include <utility>

#include "panelhost/network_error_text.h"

namespace panelhost {

link_connection::link_connection(asio::ip::tcp::socket socket, link_send_limits bounds)
    : socket_(std::move(socket)), stall_(socket_.get_executor()), bounds_(bounds) {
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

void link_connection::start() {
  read();
}

std::string link_connection::readLost(const std::error_code& error) const {
  return error == asio::error::eof ? "the peer closed the connection" : networkErrorText(error);
}

void link_connection::read() {
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const std::error_code& error, std::size_t n) {
                            self->reading_ = false;
                            if (!self->open_) {
                              return;
                            }
                            if (error) {
                              // Gone: what it sent and we did not hand over yet is answered to
                              // nobody.
                              self->fail(self->readLost(error));
                              return;
                            }
                            self->received(self->buffer_.data(), n);
                            if (self->open_) {
                              self->deliver();
                            }
                          });
}

void link_connection::deliver() {
  // A few a turn, so that one peer's burst does not keep the others waiting.
  constexpr int kPerTurn = 16;
  // handOver() may hold or close the connection, so both are tested again before each item.
  for (int i = 0; i < kPerTurn && open_ && !held_ && waiting(); ++i) {
    handOver();
  }
  if (!open_ || held_) {
    return;
  }
  if (waiting()) {
    postDeliver();
    return;
  }
  // After hold() and release() a turn can run while an earlier read is still pending; a second
  // read would share buffer_ with it.
  if (!reading_) {
    read();
  }
}

void link_connection::postDeliver() {
  if (delivering_) {
    return;
  }
  delivering_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()]() {
    self->delivering_ = false;
    self->deliver();
  });
}

void link_connection::release() {
  if (!held_ || !open_) {
    return;
  }
  held_ = false;
  // Posted, so that handOver() does not run inside the caller of release().
  postDeliver();
}

void link_connection::armStall() {
  // Writes do not move the timer; when it fires early it is set again from lastWritten_. With a
  // stallTime of 5000 ms and a write at 3000, the firing at 5000 waits on until 8000.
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

void link_connection::enqueue(std::vector<std::uint8_t> bytes) {
  if (!open_) {
    return;
  }
  if (queued_ + bytes.size() > bounds_.maxQueuedBytes ||
      queue_.size() >= bounds_.maxQueuedEntries) {
    fail("the peer does not read what is sent to it (more than " +
         std::to_string(bounds_.maxQueuedBytes) + " bytes or " +
         std::to_string(bounds_.maxQueuedEntries) + " " + bounds_.entries + " waiting)");
    return;
  }
  // Nothing was waiting, so the stall time counts from now and not from the last write, which may
  // be long past.
  if (queued_ == 0 && bounds_.stallTime.count() > 0) {
    lastWritten_ = std::chrono::steady_clock::now();
    armStall();
  }
  queued_ += bytes.size();
  // A deque's push_back leaves its elements where they are, so the buffers of a write in progress
  // stay valid.
  queue_.push_back(std::move(bytes));
  if (!writing_) {
    write();
  }
}

void link_connection::write() {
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
        self->queued_ -= n;
        // Entries of 10 and 20 bytes, frontWritten_ 4 and n 12: 6 bytes finish the front entry,
        // and the other 6 become frontWritten_ of the next.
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
        self->written();
      });
}

void link_connection::close() {
  if (!open_) {
    return;
  }
  // Cleared first, so that enqueue(), fail() or close() called from dropped() returns at once.
  open_ = false;
  std::error_code ignored;
  stall_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queue_.clear();
  queued_ = 0;
  frontWritten_ = 0;
  held_ = false;
  dropped();
}

void link_connection::fail(const std::string& why) {
  if (!open_) {
    return;
  }
  // After this open_ is false, so a second fail() returns early and closed_ is called at most
  // once.
  close();
  asio::post(socket_.get_executor(), [self = shared_from_this(), why]() {
    if (self->closed_) {
      self->closed_(why);
    }
  });
}

}  // namespace panelhost
