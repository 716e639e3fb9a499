#include "http_connection.h"

#include <utility>

#include "http_service.h"

namespace panelhost::web {
namespace {

constexpr std::size_t kMaxLingerBytes = 256 * 1024;  // read past after a refusal
constexpr auto kLinger = std::chrono::seconds(2);

const char* reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

http_connection::http_connection(http_service& service, tcp::socket socket)
    : service_(service),
      socket_(std::move(socket)),
      timer_(service.io),
      parser_(service.options.limits.request) {
  asio::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);  // each state message goes out at once
  asio::ip::address local = socket_.local_endpoint(ec).address();
  if (local.is_v6() && local.to_v6().is_v4_mapped()) {
    local = asio::ip::make_address_v4(asio::ip::v4_mapped, local.to_v6());
  }
  localAddress_ = ec ? std::string() : local.to_string();
}

void http_connection::close() {
  if (phase_ == phase::closed) {
    return;
  }
  phase_ = phase::closed;
  asio::error_code ec;
  timer_.cancel();
  socket_.close(ec);
  service_.closed(shared_from_this());
}

void http_connection::beginRequest() {
  phase_ = phase::reading;
  headTimed_ = bodyTimed_ = continueSent_ = requestRead_ = false;
  idleSince_ = steady::now();
  process(parser_.next());
}

void http_connection::process(http_request_parser::state state) {
  const web_limits& limits = service_.options.limits;
  if (state == http_request_parser::state::failed) {
    respondJson(parser_.errorStatus(), {{"error", parser_.errorMessage()}}, false);
    return;
  }
  if (state == http_request_parser::state::done) {
    timerUse_ = timer_use::none;
    timer_.cancel();
    requestRead_ = true;
    handle();
    return;
  }
  // Blank lines start a request too: else a peer sending one now and then keeps its place
  // for ever.
  if (!parser_.started()) {
    arm(limits.idleTimeout, timer_use::idle);
  } else if (!parser_.headComplete()) {
    if (!headTimed_) {
      arm(limits.headDeadline, timer_use::head);
    }
    headTimed_ = true;
  } else if (!bodyTimed_) {
    arm(limits.bodyDeadline, timer_use::body);
    bodyTimed_ = true;
    if (parser_.expectsContinue() && !continueSent_) {
      continueSent_ = true;
      // Outside send(): the body's deadline keeps running meanwhile.
      static const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
      writing_ = true;
      asio::async_write(socket_, asio::buffer(go),
                        [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (self->phase_ != phase::reading) {
                            return;
                          }
                          if (ec) {
                            self->close();
                          } else {
                            self->read();
                          }
                        });
      return;
    }
  }
  read();
}

void http_connection::read() {
  if (reading_ || phase_ == phase::closed) {
    return;
  }
  reading_ = true;
  socket_.async_read_some(asio::buffer(readBuffer_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->onRead(ec, n);
                          });
}

void http_connection::onRead(const asio::error_code& error, std::size_t size) {
  reading_ = false;
  if (phase_ == phase::closed) {
    return;
  }
  if (error) {
    close();
    return;
  }
  switch (phase_) {
    case phase::reading:
      process(parser_.feed(readBuffer_.data(), size));
      return;
    case phase::streaming:
      read();  // nothing is expected; the read notices a page that went away
      return;
    case phase::lingering:
      lingered_ += size;
      if (lingered_ > kMaxLingerBytes) {
        close();
      } else {
        read();
      }
      return;
    default:
      return;  // an answer is on its way; what follows is read after it
  }
}

void http_connection::arm(std::chrono::steady_clock::duration after, timer_use use) {
  timerUse_ = use;
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) { self->onTimer(ec); });
}

void http_connection::onTimer(const asio::error_code& error) {
  // A wait that was replaced by a later one, or cancelled, is not this one's.
  if (error || phase_ == phase::closed || timer_.expiry() > steady::now()) {
    return;
  }
  switch (timerUse_) {
    case timer_use::head:
      respondJson(408, {{"error", "the request's headers took too long"}}, false);
      return;
    case timer_use::body:
      respondJson(408, {{"error", "the request's body took too long"}}, false);
      return;
    case timer_use::idle:
    case timer_use::write:
    case timer_use::linger:
      close();
      return;
    case timer_use::none:
      return;
  }
}

void http_connection::startStream() {
  phase_ = phase::streaming;
  service_.becameStream(shared_from_this());
  read();
  pushState();
}

void http_connection::pushState() {
  if (phase_ != phase::streaming || writing_) {
    return;
  }
  if (beatDue_) {
    std::shared_ptr<const std::string> beat = std::move(beatDue_);
    beatDue_.reset();
    send(beat, [this] { pushState(); });
    return;
  }
  const std::shared_ptr<const session_state>& latest = service_.latest;
  if (streamStarted_ && latest->version == seenVersion_) {
    return;
  }
  // Every stream starts with the whole state, so a page that reconnects is current.
  std::shared_ptr<const std::string> frame = service_.frame(streamStarted_ ? sent_.get() : nullptr);
  if (!frame) {
    close();
    return;
  }
  seenVersion_ = latest->version;
  sent_ = latest;
  if (!streamStarted_) {
    streamStarted_ = true;
    // A beat of its own, so that the page can act at once (or soon, when the latest is
    // old: the module thread is asked for a new one).
    const std::uint64_t beat = service_.streamBeat();
    frame = std::make_shared<const std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n" +
        *frame + (beat == 0 ? std::string() : *service_.beatFrame(beat)));
  }
  send(frame, [this] { pushState(); });
}

void http_connection::heartbeat(const std::shared_ptr<const std::string>& beat) {
  if (phase_ != phase::streaming || !streamStarted_) {
    return;
  }
  // A beat is never dropped: a page that misses two takes the host for gone.
  beatDue_ = beat;
  pushState();
}

void http_connection::respondJson(int status, const json& body, bool keepAlive) {
  respond(status, std::make_shared<const std::string>(dumped(body)), "application/json", "no-store",
          keepAlive);
}

void http_connection::respond(int status, std::shared_ptr<const std::string> body, const char* type,
                              const char* cacheControl, bool keepAlive, const char* extraHeaders) {
  if (phase_ == phase::closed || phase_ == phase::lingering || phase_ == phase::writing) {
    return;
  }
  if (writing_) {
    close();  // a deadline passed while "100 Continue" was still going out
    return;
  }
  phase_ = phase::writing;
  std::string text =
      "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " + type +
      "\r\nContent-Length: " + std::to_string(body->size()) + "\r\nCache-Control: " + cacheControl +
      "\r\nX-Content-Type-Options: nosniff\r\n" + extraHeaders +
      (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
  if (headOnly_) {
    body.reset();
  }
  headOnly_ = false;
  send(
      std::make_shared<const std::string>(std::move(text)),
      [this, keepAlive] {
        asio::error_code ec;
        if (keepAlive) {
          beginRequest();
        } else if (!requestRead_ || parser_.pending() || socket_.available(ec) > 0) {
          linger();
        } else {
          close();  // nothing left to read: its place is free at once
        }
      },
      body);
}

void http_connection::send(const std::shared_ptr<const std::string>& text,
                           std::function<void()> then,
                           const std::shared_ptr<const std::string>& body) {
  writing_ = true;
  arm(service_.options.limits.writeDeadline, timer_use::write);
  // A body is shared with every client it goes to (the state, the page's files), so what a
  // connection holds of its answer is its head.
  std::array<asio::const_buffer, 2> buffers{asio::buffer(*text),
                                            body ? asio::buffer(*body) : asio::const_buffer()};
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), text, body, then = std::move(then)](
                        const asio::error_code& ec, std::size_t) {
                      self->writing_ = false;
                      if (self->phase_ == phase::closed) {
                        return;
                      }
                      if (ec) {
                        self->close();
                        return;
                      }
                      self->timerUse_ = timer_use::none;
                      self->timer_.cancel();
                      then();
                    });
}

// After a refusal the connection closes, but first reads past what the client is still
// sending, so that its end does not reset the connection before it has read the answer.
void http_connection::linger() {
  phase_ = phase::lingering;
  asio::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  lingered_ = 0;
  arm(kLinger, timer_use::linger);
  read();
}

}  // namespace panelhost::web
