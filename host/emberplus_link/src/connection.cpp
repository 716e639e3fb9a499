#include "connection.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;
namespace s101 = emberplus::s101;

connection::connection(asio::ip::tcp::socket socket, handlers on)
    : socket_(std::move(socket)), keepAlive_(socket_.get_executor()), on_(std::move(on)) {
  std::error_code ignored;
  const auto remote = socket_.remote_endpoint(ignored);
  peer_ = ignored ? std::string("?")
                  : remote.address().to_string() + ":" + std::to_string(remote.port());
  lastHeard_ = std::chrono::steady_clock::now();
}

void connection::start(std::chrono::milliseconds keepAlive) {
  period_ = keepAlive;
  read();
  if (period_.count() > 0)
    tick();
}

void connection::tick() {
  keepAlive_.expires_after(period_);
  keepAlive_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || !self->open_)
      return;
    if (std::chrono::steady_clock::now() - self->lastHeard_ > 3 * self->period_) {
      self->fail("no answer for " + std::to_string(3 * self->period_.count()) + " ms");
      return;
    }
    self->sendRaw(s101::keepAliveRequest());
    self->tick();
  });
}

void connection::read() {
  socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                     const std::error_code& error, std::size_t n) {
    if (!self->open_)
      return;
    if (error) {
      self->fail(error == asio::error::eof ? "the peer closed the connection" : error.message());
      return;
    }
    self->lastHeard_ = std::chrono::steady_clock::now();
    std::string fault;
    self->decoder_.feed(self->buffer_.data(), n, [&](s101::event& e) {
      if (!fault.empty() || !self->open_)
        return;
      switch (e.what) {
        case s101::event::kind::keep_alive_request:
          self->sendRaw(s101::keepAliveResponse());
          break;
        case s101::event::kind::keep_alive_response:
          break;
        case s101::event::kind::fault:
          fault = "malformed S101 data: " + e.fault;
          break;
        case s101::event::kind::message: {
          const glow::decode_result r = glow::decode(e.payload.data(), e.payload.size());
          if (!r.ok) {
            fault = "malformed Glow message (frame at byte " + std::to_string(e.offset) +
                    " of the stream), " + r.error;
          } else if (self->on_.message) {
            self->on_.message(r.root);
          }
          break;
        }
      }
    });
    if (!fault.empty()) {
      self->fail(fault);
      return;
    }
    if (self->open_)
      self->read();
  });
}

void connection::send(const glow::root& message) {
  sendRaw(s101::encodeMessage(glow::encode(message)));
}

void connection::sendRaw(std::vector<std::uint8_t> bytes) {
  if (!open_)
    return;
  if (queued_ + bytes.size() > kMaxQueuedBytes) {
    fail("the peer does not read what is sent to it");
    return;
  }
  queued_ += bytes.size();
  queue_.push_back(std::move(bytes));
  if (!writing_)
    write();
}

void connection::write() {
  if (queue_.empty() || !open_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  asio::async_write(socket_, asio::buffer(queue_.front()),
                    [self = shared_from_this()](const std::error_code& error, std::size_t) {
                      if (!self->open_)
                        return;
                      if (error) {
                        self->fail(error.message());
                        return;
                      }
                      self->queued_ -= self->queue_.front().size();
                      self->queue_.pop_front();
                      self->write();
                    });
}

void connection::close() {
  if (!open_)
    return;
  open_ = false;
  std::error_code ignored;
  keepAlive_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  queue_.clear();
}

void connection::fail(const std::string& why) {
  if (!open_)
    return;
  close();
  if (on_.closed)
    on_.closed(why);
}

bool splitAddress(const std::string& address, std::string& host, std::uint16_t& port) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= address.size())
    return false;
  const std::string digits = address.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::stoul(digits);
  if (value == 0 || value > 65535)
    return false;
  host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace panelhost::emberlink
