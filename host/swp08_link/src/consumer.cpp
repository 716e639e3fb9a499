/*
 * Keeps one device linked to an SW-P-08 router as its controller. Each attempt goes from
 * connecting through reading, where the router's tally dump and names are collected, to live,
 * where changes are passed to the feed as they arrive. Any failure leads back to idle and a retry
 * after a growing wait. Handlers carry the attempt number they were made for, so those of an
 * abandoned connection do nothing. Wire numbers count from 0 and panel numbers from 1.
 */
#include "consumer.h"

#include <future>
#include <utility>
#include <variant>

#include "panelhost/link_address.h"

namespace panelhost::swp08link {

using clock_type = std::chrono::steady_clock;
using kind = swp08::message::kind;

consumer::consumer(asio::io_context& io, live_session& session, const device_config& device,
                   consumer_limits bounds)
    : io_(io),
      session_(session),
      device_(device),
      bounds_(bounds),
      resolver_(io),
      timer_(io),
      idle_(io),
      backoff_(bounds.firstRetry, bounds.longestRetry) {}

// The consumer must already be owned by a shared_ptr, as shared_from_this needs one. Bad
// configuration is reported here through error, but connection trouble only through the feed,
// because connecting happens later on io_.
bool consumer::start(std::string& error) {
  const swp08_source* link = device_.link ? std::get_if<swp08_source>(&*device_.link) : nullptr;
  if (link == nullptr) {
    error = "device " + std::to_string(device_.device) + " has no SW-P-08 link";
    return false;
  }
  address_ = link->address;
  if (!splitAddress(address_, host_, port_)) {
    error = "\"" + address_ + "\" is not host:port";
    return false;
  }
  matrix_ = link->matrix;
  level_ = link->level;
  target_ = address_ + " matrix " + std::to_string(matrix_) + " level " + std::to_string(level_);
  feed_ = link_feed::make(io_, session_, device_.device, "swp08", "SW-P-08", target_);
  if (!feed_->open(weak_from_this(), error)) {
    return false;
  }
  asio::post(io_, [self = shared_from_this()]() { self->connect(); });
  return true;
}

void consumer::waitFirstOutcome(std::chrono::milliseconds limit) {
  if (feed_) {
    feed_->waitFirstOutcome(limit);
  }
}

// Does the closing on io_, where the other handlers run, and waits for it, which also keeps the
// captured done alive. On the only thread running io_ the wait would never end. Without a
// successful address check in start, or on a second call, it returns at once.
void consumer::stop() {
  if (!feed_ || stopCalled_.exchange(true)) {
    return;
  }
  std::promise<void> done;
  asio::post(io_, [this, &done]() {
    stopped_ = true;
    asio::error_code ignored;
    timer_.cancel();
    idle_.cancel();
    resolver_.cancel();
    if (stream_) {
      stream_->close("stopped");
      stream_.reset();
    }
    done.set_value();
  });
  done.get_future().wait();
  feed_->close();
}

std::string consumer::describe() const {
  return "matrix " + std::to_string(matrix_) + " level " + std::to_string(level_) + " of " +
         address_;
}

void consumer::connect() {
  if (stopped_) {
    return;
  }
  phase_ = phase::connecting;
  const unsigned attempt = ++attempt_;
  auto self = shared_from_this();
  auto socket = std::make_shared<asio::ip::tcp::socket>(io_);
  timer_.expires_after(bounds_.connectTime);
  timer_.async_wait([self, attempt, socket](asio::error_code ec) {
    // An expiry already queued arrives without an error even if the timer was reset since, so
    // attempt and phase are checked as well. The limit covers resolving and connecting together.
    if (!ec && self->attempt_ == attempt && self->phase_ == phase::connecting) {
      self->resolver_.cancel();
      asio::error_code ignored;
      socket->close(ignored);
      self->fail("no connection within " + std::to_string(self->bounds_.connectTime.count()) +
                 " ms");
    }
  });
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self, attempt, socket](asio::error_code ec,
                              const asio::ip::tcp::resolver::results_type& found) {
        if (self->stopped_ || self->attempt_ != attempt || self->phase_ != phase::connecting) {
          return;
        }
        if (ec) {
          self->fail("cannot resolve " + self->host_ + ": " + ec.message());
          return;
        }
        asio::async_connect(
            *socket, found, [self, attempt, socket](asio::error_code cec, const auto&) {
              if (self->stopped_ || self->attempt_ != attempt ||
                  self->phase_ != phase::connecting) {
                return;
              }
              if (cec) {
                self->fail("cannot connect: " + cec.message());
                return;
              }
              // The socket moves into the stream here. The timer handler still shares the emptied
              // one, but the phase change in connected() keeps it from acting.
              self->stream_ = std::make_shared<stream>(std::move(*socket), self->bounds_.link);
              self->connected();
            });
      });
}

void consumer::connected() {
  phase_ = phase::reading;
  // -1 means not heard of yet, as opposed to the 0 that panelSource gives for no source.
  crosspoints_.assign(static_cast<std::size_t>(device_.destinations), -1);
  sourceNames_.clear();
  destinationNames_.clear();
  // The consumer owns the stream, so strong pointers in the stream's handlers would keep both
  // alive for ever.
  std::weak_ptr<consumer> weak = shared_from_this();
  const unsigned attempt = attempt_;
  stream_->start(
      [weak](const swp08::message& m) {
        if (auto self = weak.lock()) {
          self->onMessage(m);
        }
      },
      [weak, attempt](const std::string& why) {
        auto self = weak.lock();
        if (self && self->attempt_ == attempt && !self->stopped_) {
          self->fail(why);
        }
      });
  swp08::message m;
  m.matrix = matrix_;
  m.level = level_;
  m.length = bounds_.nameLength;
  // The interrogate must stay last: onMessage takes a tally for destination 0 as the sign that the
  // dump and names before it have been answered.
  for (kind k : {kind::tally_dump_request, kind::source_names_request,
                 kind::destination_names_request, kind::interrogate}) {
    m.what = k;
    stream_->send(m);
  }
  timer_.expires_after(bounds_.readTime);
  auto self = shared_from_this();
  timer_.async_wait([self, attempt](asio::error_code ec) {
    if (!ec && self->attempt_ == attempt && self->phase_ == phase::reading) {
      self->fail("the router did not send its tally dump and names within " +
                 std::to_string(self->bounds_.readTime.count()) + " ms");
    }
  });
}

// With 16 sources, wire 0 to 15 become 1 to 16, and anything else becomes 0.
int consumer::panelSource(int wire) const {
  return wire >= 0 && wire < device_.sources ? wire + 1 : 0;
}

bool consumer::ours(const swp08::message& m, bool perLevel) const {
  return m.matrix == matrix_ && (!perLevel || m.level == level_);
}

void consumer::onMessage(const swp08::message& m) {
  if (stopped_ || (phase_ != phase::reading && phase_ != phase::live)) {
    return;
  }
  const bool reading = phase_ == phase::reading;
  // Used only when live. While reading, the values just collect in the members and finishReading
  // hands them over in one go.
  std::map<int, int> reports;
  std::map<std::pair<int, int>, std::string> names;
  switch (m.what) {
    case kind::tally_dump:
      if (!ours(m, true)) {
        return;
      }
      for (std::size_t i = 0; i < m.sources.size(); ++i) {
        const int d = m.first + static_cast<int>(i);
        if (d < device_.destinations) {
          crosspoints_[static_cast<std::size_t>(d)] = panelSource(m.sources[i]);
          reports[d + 1] = panelSource(m.sources[i]);
        }
      }
      break;
    case kind::tally:
    case kind::connected:
      if (!ours(m, true)) {
        return;
      }
      if (m.destination < device_.destinations) {
        crosspoints_[static_cast<std::size_t>(m.destination)] = panelSource(m.source);
        reports[m.destination + 1] = panelSource(m.source);
      }
      if (reading && m.what == kind::tally && m.destination == 0) {
        finishReading();
        return;
      }
      break;
    case kind::source_names:
    case kind::destination_names: {
      const bool sources = m.what == kind::source_names;
      if (!ours(m, sources)) {
        return;
      }
      const int count = sources ? device_.sources : device_.destinations;
      auto& kept = sources ? sourceNames_ : destinationNames_;
      for (std::size_t i = 0; i < m.names.size(); ++i) {
        const int index = m.first + static_cast<int>(i) + 1;
        if (index <= count) {
          kept[index] = m.names[i];
          names[{sources ? 0 : 1, index}] = m.names[i];
        }
      }
      break;
    }
    default:
      return;  // what a controller is not told, and unknown commands
  }
  if (!reading && (!reports.empty() || !names.empty())) {
    feed_->update(reports, names);
  }
}

void consumer::finishReading() {
  phase_ = phase::live;
  timer_.cancel();
  // Reset only once the reading is complete, so a router that accepts connections but never
  // answers still meets growing waits.
  backoff_.reset();
  feed_->live(crosspoints_, sourceNames_, destinationNames_);
  watchIdle();
}

void consumer::watchIdle() {
  // Checking at a third of the limit means that a silence of 30 s is noticed at the latest about
  // 10 s after it is reached.
  idle_.expires_after(bounds_.idleAfter / 3);
  auto self = shared_from_this();
  const unsigned attempt = attempt_;
  idle_.async_wait([self, attempt](asio::error_code ec) {
    if (ec || self->stopped_ || self->attempt_ != attempt || self->phase_ != phase::live ||
        !self->stream_) {
      return;
    }
    if (self->stream_->idle() &&
        clock_type::now() - self->stream_->lastHeard() >= self->bounds_.idleAfter) {
      swp08::message m;
      m.what = kind::interrogate;
      m.matrix = self->matrix_;
      m.level = self->level_;
      self->stream_->send(m);  // unanswered, the channel gives up and the link is lost
    }
    self->watchIdle();
  });
}

void consumer::fail(const std::string& why) {
  if (stopped_ || phase_ == phase::idle) {
    return;
  }
  phase_ = phase::idle;
  // Raised before the stream is closed, so that a close report from it no longer matches its
  // attempt and cannot fail the link twice.
  ++attempt_;
  idle_.cancel();
  if (stream_) {
    auto s = std::move(stream_);
    s->close(why);
  }
  const std::chrono::milliseconds wait = backoff_.next();
  feed_->lost(why, wait);
  // Setting the new expiry also cancels a pending connect or read timeout, since all three share
  // this timer.
  timer_.expires_after(wait);
  auto self = shared_from_this();
  timer_.async_wait([self](asio::error_code ec) {
    if (!ec && !self->stopped_ && self->phase_ == phase::idle) {
      self->connect();
    }
  });
}

// True means only that the request was handed to the stream; the new crosspoint shows when the
// router reports it to onMessage. phase_ and stream_ are read without a lock, so call this where
// io_'s handlers run.
bool consumer::route(int source, int destination, std::string& refusal) {
  if (phase_ != phase::live || !stream_) {
    refusal = "the link is not live";
    return false;
  }
  if (source < 1) {
    refusal = "SW-P-08 routes a source, not none";
    return false;
  }
  swp08::message m;
  m.what = kind::connect;
  m.matrix = matrix_;
  m.level = level_;
  m.destination = destination - 1;
  m.source = source - 1;
  if (!stream_->send(m)) {
    refusal = std::to_string(stream_->queued()) + " messages wait for the router already";
    return false;
  }
  return true;
}

}  // namespace panelhost::swp08link
