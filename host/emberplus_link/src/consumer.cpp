/*
 * Reads the configured address and matrix path, then keeps a link to the provider going: resolve,
 * connect, ask at the root and, after a failure, wait and begin again. start() checks the
 * configuration and posts connectNow() to the network thread; a connected socket goes to
 * onConnected(), and failures end in fail(), which schedules the next connectNow(). Callbacks that
 * arrive late test stopped_, phase_ or the identity of the link before they act.
 */
#include "consumer.h"

#include <algorithm>

#include "panelhost/host_session.h"
#include "panelhost/link_address.h"
#include "panelhost/network_error_text.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

namespace {

// Empty parts are kept: "0..1" gives "0", "" and "1". start() depends on this to refuse such a
// path.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) {
      break;
    }
    from = at + 1;
  }
  return out;
}

// Tighter than the defaults for what is read, such as 4096 bytes for one text instead of 65536. A
// message past a bound is a fault of the connection, which reaches fail() through the closed
// handler.
connection_limits linkLimits() {
  connection_limits l;
  l.keepAliveAfter = consumer::kKeepAlive;
  l.answerTime = consumer::kAnswerTime;
  l.frames.maxMessage = 8u * 1024 * 1024;
  l.messages.maxElements = consumer::kMaxElements;
  l.messages.maxText = consumer::kMaxText;
  return l;
}

}  // namespace

// The device's link must be set and hold an emberplus_source, or std::get throws. where() is
// called while the members are still being built and reads source_, so source_ has to stay
// declared before feed_.
consumer::consumer(asio::io_context& io, live_session& session, const device_config& device)
    : io_(io),
      device_(device.device),
      sources_(device.sources),
      destinations_(device.destinations),
      source_(std::get<emberplus_source>(*device.link)),
      feed_(link_feed::make(io, session, device.device, "emberplus", "Ember+", where())),
      resolver_(io),
      timer_(io),
      takeTimer_(io) {}

std::string consumer::where() const {
  return source_.address + " matrix " + source_.matrix;
}

std::string consumer::describe() const {
  return "matrix " + source_.matrix + " of " + source_.address;
}

// The object must already be owned by a shared_ptr, as the feed and the posted call take pointers
// from it. steps_ is only appended to, so this is meant for one call per object.
bool consumer::start(std::string& error) {
  if (!splitAddress(source_.address, host_, port_)) {
    error = "device " + std::to_string(device_) + ": \"" + source_.address +
            "\" is not an address of the form host:port";
    return false;
  }
  // "0.1.0" is a numeric path; anything else names identifiers, separated by '/' (or by
  // '.' when there is no '/').
  const std::string& m = source_.matrix;
  // Digits and dots alone make a numeric path. "0/1" therefore names the identifiers "0" and "1",
  // and "router/main.a" splits into "router" and "main.a", because a '/' anywhere stops the '.'
  // from separating.
  const bool numeric = m.find_first_not_of("0123456789.") == std::string::npos;
  const std::vector<std::string> parts =
      split(m, numeric || m.find('/') == std::string::npos ? '.' : '/');
  for (const std::string& part : parts) {
    // 32 is also the default maxPath of the Glow decoder, which linkLimits() leaves alone; a
    // deeper element could not be read.
    if (part.empty() || steps_.size() >= 32) {
      error = "device " + std::to_string(device_) + ": \"" + m + "\" is not a matrix path";
      return false;
    }
    step s;
    s.numeric = numeric;
    if (numeric) {
      // Nine digits reach at most 999999999, which fits 32 bits, so neither std::stoul nor the
      // cast can overflow.
      if (part.size() > 9) {
        error = "device " + std::to_string(device_) + ": \"" + m + "\" is not a matrix path";
        return false;
      }
      s.number = static_cast<std::uint32_t>(std::stoul(part));
    } else {
      s.identifier = part;
    }
    steps_.push_back(s);
  }
  connections_.assign(static_cast<std::size_t>(destinations_), -1);

  if (!feed_->open(weak_from_this(), error)) {
    return false;
  }
  asio::post(io_, [self = shared_from_this()]() { self->connectNow(); });
  return true;
}

// Work that was turned away leaves the host behind the provider, so the link is dropped and the
// reconnect reads the whole state afresh.
void consumer::refused(const std::string& /*why*/) {
  fail("the session took no more work; the matrix is read again");
}

void consumer::waitFirstOutcome(std::chrono::milliseconds limit) {
  feed_->waitFirstOutcome(limit);
}

// Blocks until the network thread has done the teardown, so that thread must be running and must
// not be the caller. The wait also keeps `closed` alive while the posted work uses it. stopped_ is
// set before anything is cancelled, so that handlers woken by this do not start another attempt.
void consumer::stop() {
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    stopped_ = true;
    timer_.cancel();
    takeTimer_.cancel();
    resolver_.cancel();
    if (link_) {
      link_->close();
    }
    link_.reset();
    closed.set_value();
  });
  closed.get_future().wait();
  feed_->close();
}

// Each attempt forgets what the last link learned, so that old paths, names and labels do not mix
// with the new tree. The connections go back to -1, not reported yet, which differs from 0, no
// source.
void consumer::connectNow() {
  if (stopped_) {
    return;
  }
  phase_ = phase::connecting;
  known_.clear();
  treeBytes_ = 0;
  targetNames_.clear();
  sourceNames_.clear();
  warnedName_ = false;
  haveContents_ = false;
  labelBase_.reset();
  targetLabels_.reset();
  sourceLabels_.reset();
  step_ = 0;
  current_.clear();
  matrixPath_.clear();
  connections_.assign(static_cast<std::size_t>(destinations_), -1);
  auto self = shared_from_this();
  // One deadline spans resolving and connecting: 4 s spent on the name leave 1 s for the
  // connection.
  timer_.expires_after(kAnswerTime);
  timer_.async_wait([self](const std::error_code& error) {
    if (!error && !self->stopped_ && self->phase_ == phase::connecting) {
      self->resolver_.cancel();
      self->fail("no connection within " + std::to_string(kAnswerTime.count()) + " ms");
    }
  });
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self](const std::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
        if (self->stopped_ || self->phase_ != phase::connecting) {
          return;
        }
        if (error) {
          self->fail("cannot resolve " + self->host_ + ": " + networkErrorText(error));
          return;
        }
        // Shared, so that the socket lives until the connect handler has run and moved it on.
        auto socket = std::make_shared<asio::ip::tcp::socket>(self->io_);
        asio::async_connect(
            *socket, results,
            [self, socket](const std::error_code& e, const asio::ip::tcp::endpoint&) {
              if (self->stopped_ || self->phase_ != phase::connecting) {
                return;
              }
              if (e) {
                self->fail("cannot connect: " + networkErrorText(e));
                return;
              }
              self->onConnected(std::move(*socket));
            });
      });
}

void consumer::onConnected(asio::ip::tcp::socket socket) {
  // The handlers are stored in the link, which this object owns, so a strong pointer in them would
  // keep both alive for good. `raw` is only compared, never followed.
  std::weak_ptr<consumer> weak = shared_from_this();
  link_ = std::make_shared<connection>(std::move(socket), linkLimits());
  const connection* raw = link_.get();
  // A link given up already (and perhaps replaced) says nothing more.
  link_->setHandlers(connection::handlers{[weak, raw](const glow::root& message) {
                                            auto self = weak.lock();
                                            if (self && self->link_.get() == raw) {
                                              self->onMessage(message);
                                            }
                                          },
                                          [weak, raw](const std::string& why) {
                                            auto self = weak.lock();
                                            if (self && self->link_.get() == raw) {
                                              self->fail(why);
                                            }
                                          },
                                          nullptr});
  link_->onDiscarded([weak, raw](std::size_t bytes) {
    auto self = weak.lock();
    if (self && self->link_.get() == raw) {
      self->warn(std::to_string(bytes) + " bytes of S101 frames from " + self->where() +
                 " cut short by a new frame dropped so far");
    }
  });
  // Started after the handlers are set, so no message finds them missing. Leaving
  // phase::connecting also makes the handler of the connect deadline do nothing.
  link_->start();
  phase_ = phase::walking;
  ask({}, glow::element_kind::node);
}

// Ends the current link, if there is one, and plans the next attempt. Takes still unanswered are
// forgotten, since their answers could only come over the link being closed. Does nothing after
// stop().
void consumer::fail(const std::string& why) {
  if (stopped_) {
    return;
  }
  takes_.clear();
  unfinished_.clear();
  takeTimer_.cancel();
  if (link_) {
    link_->close();
  }
  // With link_ empty, the closed callback that the old link may still deliver no longer matches
  // and is not taken for a second failure.
  link_.reset();
  phase_ = phase::idle;
  const std::chrono::milliseconds wait = retry_.next();
  // Refused, the host goes on showing the state before; the link is retried all the same.
  feed_->lost(why, wait);
  // The same timer serves as deadline and as retry delay; setting a new expiry cancels the wait
  // that was pending, whose handler then sees an error.
  timer_.expires_after(wait);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error && !self->stopped_) {
      self->connectNow();
    }
  });
}

}  // namespace panelhost::emberlink
