/*
 * Keeps one connection to a Videohub router and turns what it reports into calls on a link_feed.
 * start() posts connectNow(); onConnected() forgets the previous connection's state and sends a
 * first PING; from there onBlock() stores the tables, while onAnswer() decides the next step from
 * the purpose of the block just answered. One block awaits its answer at a time, so a single
 * sentFor_ and a single deadline are enough. Once started, failures end in fail(), which drops the
 * link and arms the timer that runs connectNow() again. Numbers are 0-based towards the router and
 * 1-based towards the feed.
 */
#include "consumer.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "panelhost/link_address.h"

namespace panelhost::videohublink {
namespace {

// The connection and the table readers both take their bounds from here, so they agree on what is
// too large. 8 * 1024 * 1024 is 8388608, which spread over 16384 lines leaves 512 for each.
connection_limits linkLimits() {
  connection_limits l;
  // A router's tables: 16384 lines of up to a label each.
  l.blocks.maxBlock = 8u * 1024 * 1024;
  return l;
}

// Gives an empty address when the device has no link, or has a link of another kind than
// videohub_source.
std::string addressOf(const device_config& device) {
  if (device.link) {
    if (const auto* v = std::get_if<videohub_source>(&*device.link)) {
      return v->address;
    }
  }
  return std::string();
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

consumer::consumer(asio::io_context& io, live_session& session, const device_config& device,
                   consumer_timing timing)
    : io_(io),
      session_(session),
      timing_(timing),
      device_(device.device),
      sources_(device.sources),
      destinations_(device.destinations),
      address_(addressOf(device)),
      resolver_(io),
      timer_(io),
      ping_(io),
      retry_(timing.firstRetry, timing.longestRetry) {}

std::string consumer::describe() const {
  return "the router at " + address_;
}

// Needs the consumer to be owned by a shared_ptr already, because the feed and the posted call
// both take references to it. True means that the first attempt is on its way, not that the router
// was reached; the connection itself is made on io_'s thread.
bool consumer::start(std::string& error) {
  if (!splitAddress(address_, host_, port_)) {
    error = "device " + std::to_string(device_) + ": \"" + address_ +
            "\" is not an address of the form host:port";
    return false;
  }
  feed_ = link_feed::make(io_, session_, device_, "videohub", "Videohub", address_);
  if (!feed_->open(weak_from_this(), error)) {
    return false;
  }
  asio::post(io_, [self = shared_from_this()]() { self->connectNow(); });
  return true;
}

// True means that the route was queued. Its outcome comes later, as a routing update or as a
// warning from routeDone(). The limit counts waiting routes only: with 1024 in the queue, one more
// may be in hand.
bool consumer::route(int source, int destination, std::string& refusal) {
  if (phase_ != phase::live) {
    refusal = "the Videohub link to " + address_ + " is not live; nothing was routed";
    return false;
  }
  if (routes_.size() >= kMaxRoutesWaiting) {
    refusal = "the Videohub link to " + address_ + " has " + std::to_string(kMaxRoutesWaiting) +
              " routes waiting; nothing was routed";
    return false;
  }
  routes_.push_back({source, destination});
  next();
  return true;
}

void consumer::waitFirstOutcome(std::chrono::milliseconds limit) {
  feed_->waitFirstOutcome(limit);
}

// Blocks until the posted closure has run, so call it from another thread than the one running
// io_, which must still be running. That wait also makes it valid to capture this and a local
// promise by reference. The feed is closed last, after stopped_ has been set and no handler will
// start new work. feed_ is null when start() refused the address.
void consumer::stop() {
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    stopped_ = true;
    timer_.cancel();
    ping_.cancel();
    resolver_.cancel();
    if (link_) {
      link_->close();
    }
    link_.reset();
    closed.set_value();
  });
  closed.get_future().wait();
  if (feed_) {
    feed_->close();
  }
}

// Name lookup and connect share one deadline: with an answerTime of 5000 ms, a lookup that takes
// 3000 ms leaves 2000 ms for the connect.
void consumer::connectNow() {
  if (stopped_) {
    return;
  }
  phase_ = phase::connecting;
  feed_->connecting();
  auto self = shared_from_this();
  timer_.expires_after(timing_.answerTime);
  timer_.async_wait([self](const std::error_code& error) {
    if (!error && !self->stopped_ && self->phase_ == phase::connecting) {
      // The cancelled lookup still calls its handler, with an error. By then fail() has set the
      // phase to idle, so that handler returns and the failure is not reported a second time.
      self->resolver_.cancel();
      self->fail("no connection within " + std::to_string(self->timing_.answerTime.count()) +
                 " ms");
    }
  });
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self](const std::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
        if (self->stopped_ || self->phase_ != phase::connecting) {
          return;
        }
        if (error) {
          self->fail("cannot resolve " + self->host_ + ": " + error.message());
          return;
        }
        // Held by a shared_ptr because the socket must outlive this handler, until async_connect
        // completes; the completion handler keeps a copy.
        auto socket = std::make_shared<asio::ip::tcp::socket>(self->io_);
        asio::async_connect(
            *socket, results,
            [self, socket](const std::error_code& e, const asio::ip::tcp::endpoint&) {
              if (self->stopped_ || self->phase_ != phase::connecting) {
                return;
              }
              if (e) {
                self->fail("cannot connect: " + e.message());
                return;
              }
              self->onConnected(std::move(*socket));
            });
      });
}

// Everything learned from the previous connection is cleared first. A stale routing_ could
// otherwise make a route look made, and stale have-flags would keep afterDump() from asking for a
// table this router did not send.
void consumer::onConnected(asio::ip::tcp::socket socket) {
  timer_.cancel();
  version_.clear();
  inputs_ = outputs_ = -1;
  sizedFromTables_ = false;
  haveDevice_ = haveInputLabels_ = haveOutputLabels_ = haveLocks_ = haveRouting_ = false;
  warnedTakenOnAck_ = false;
  warnedSkipped_.clear();
  routing_.clear();
  locks_.clear();
  inputLabels_.clear();
  outputLabels_.clear();
  toSend_.clear();
  outstanding_ = false;
  routeInHand_ = false;

  std::weak_ptr<consumer> weak = shared_from_this();
  link_ = std::make_shared<connection>(std::move(socket), linkLimits());
  // Only compared, not dereferenced. The handlers hold the consumer weakly because it owns the
  // link, and the link owns the handlers: a strong pointer would close a cycle.
  const connection* raw = link_.get();
  // A link given up already (and perhaps replaced) says nothing more.
  const auto mine = [weak, raw]() -> std::shared_ptr<consumer> {
    auto self = weak.lock();
    return self && self->link_.get() == raw ? self : nullptr;
  };
  link_->setHandlers(connection::handlers{[mine](const videohub::block& b) {
                                            if (auto self = mine()) {
                                              self->onBlock(b);
                                            }
                                          },
                                          [mine](const std::string& why) {
                                            if (auto self = mine()) {
                                              self->fail("malformed Videohub data: " + why);
                                            }
                                          },
                                          [mine](const std::string& why) {
                                            if (auto self = mine()) {
                                              self->fail(why);
                                            }
                                          }});
  link_->start();
  phase_ = phase::reading;
  // Answered once everything the router sends at connect has come.
  send(videohub::encodePing(), purpose::dump_done);
}

// Callers see to it that nothing is outstanding, since sentFor_ remembers one purpose only.
// Setting the new expiry also cancels whatever wait was pending on timer_.
void consumer::send(const std::string& bytes, purpose why) {
  link_->send(bytes);
  outstanding_ = true;
  sentFor_ = why;
  lastSent_ = std::chrono::steady_clock::now();
  timer_.expires_after(timing_.answerTime);
  timer_.async_wait([self = shared_from_this(), why](const std::error_code& error) {
    // An answer that arrives just as the timer expires can leave this handler queued without an
    // error, so outstanding_ is checked as well.
    if (error || self->stopped_ || !self->outstanding_ || !self->link_) {
      return;
    }
    std::string what = "PING";
    if (why == purpose::route) {
      what = "the route of source " + std::to_string(self->current_.source) + " to destination " +
             std::to_string(self->current_.destination);
    } else if (why == purpose::query || why == purpose::route_query) {
      what = "a query of its tables";
    }
    self->fail("no answer to " + what + " within " +
               std::to_string(self->timing_.answerTime.count()) + " ms");
  });
}

// Control blocks go before routes, and routes go only while live and with none in hand. Call it
// after anything that may have freed the link; it does nothing while an answer is pending.
void consumer::next() {
  if (!link_ || outstanding_ || stopped_) {
    return;
  }
  if (!toSend_.empty()) {
    // Moved out before pop_front(), which destroys the element.
    auto [bytes, why] = std::move(toSend_.front());
    toSend_.pop_front();
    send(bytes, why);
    return;
  }
  // Loops only past routes to locked outputs, which send nothing and so would get no answer to
  // trigger the next call. A route that is sent sets routeInHand_ and ends the loop.
  while (phase_ == phase::live && !routeInHand_ && !routes_.empty()) {
    current_ = routes_.front();
    routes_.pop_front();
    // Source 5 to destination 3 is sent as output 2, input 4.
    const int output = current_.destination - 1;
    const auto lock = locks_.find(output);
    if (lock != locks_.end() && lock->second == 'L') {
      feed_->warn("the route of source " + std::to_string(current_.source) + " to destination " +
                  std::to_string(current_.destination) + " was not made: output " +
                  std::to_string(output) + " of " + address_ + " is locked by another controller");
      continue;
    }
    routeInHand_ = true;
    send(videohub::encodeRouting({{output, current_.source - 1}}), purpose::route);
  }
}

void consumer::onBlock(const videohub::block& b) {
  switch (videohub::kindOf(b)) {
    case videohub::kind::preamble: {
      std::string ignored;
      videohub::readPreamble(b, version_, ignored);
      break;
    }
    case videohub::kind::device: {
      videohub::device_info d;
      std::string error;
      if (!videohub::readDevice(b, linkLimits().blocks, d, error)) {
        fail("the router's device: " + error);
        return;
      }
      inputs_ = d.inputs;
      outputs_ = d.outputs;
      haveDevice_ = true;
      break;
    }
    case videohub::kind::input_labels:
    case videohub::kind::output_labels:
      takeLabels(b, videohub::kindOf(b) == videohub::kind::input_labels);
      break;
    case videohub::kind::output_locks: {
      // Before the device block has given a count, the largest port count allowed bounds the line
      // numbers.
      const auto body =
          videohub::readLocks(b, outputs_ >= 0 ? outputs_ : linkLimits().blocks.maxPorts);
      warnSkipped("VIDEO OUTPUT LOCKS", body.bad, body.firstError);
      for (const videohub::lock_line& l : body.entries) {
        // An F is stored as U: it is an order to force an output free, and the output is unlocked
        // afterwards.
        locks_[l.output] = l.state == 'F' ? 'U' : l.state;
      }
      haveLocks_ = true;
      break;
    }
    case videohub::kind::output_routing:
      takeRouting(b);
      break;
    case videohub::kind::ack:
      onAnswer(true);
      break;
    case videohub::kind::nak:
      onAnswer(false);
      break;
    default:
      break;  // a block we do not know (or a router's PING): skipped
  }
}

// While the tables are still being read, labels are only stored, and goLive() passes them on
// together. Once live, only texts that differ go to the feed, keyed by 0 for inputs or 1 for
// outputs and the 1-based number: a new label for input 4 becomes {0, 5}.
bool consumer::takeLabels(const videohub::block& b, bool inputs) {
  const int known = inputs ? inputs_ : outputs_;
  const auto body = videohub::readLabels(b, known >= 0 ? known : linkLimits().blocks.maxPorts,
                                         linkLimits().blocks);
  warnSkipped(inputs ? "INPUT LABELS" : "OUTPUT LABELS", body.bad, body.firstError);
  std::map<int, std::string>& labels = inputs ? inputLabels_ : outputLabels_;
  std::map<std::pair<int, int>, std::string> changed;
  for (const videohub::label_line& l : body.entries) {
    std::string& text = labels[l.index];
    if (text != l.text || phase_ != phase::live) {
      text = l.text;
      changed[{inputs ? 0 : 1, l.index + 1}] = l.text;
    }
  }
  (inputs ? haveInputLabels_ : haveOutputLabels_) = true;
  if (phase_ == phase::live && !changed.empty()) {
    feed_->update({}, changed);
  }
  return true;
}

// Serves full tables and single changes alike, since lines are merged into routing_ and outputs
// not named keep their input. Output 3 on input 7 is reported to the feed as destination 4 from
// source 8.
bool consumer::takeRouting(const videohub::block& b) {
  const int most = linkLimits().blocks.maxPorts;
  const auto body =
      videohub::readRouting(b, outputs_ >= 0 ? outputs_ : most, inputs_ >= 0 ? inputs_ : most);
  warnSkipped("VIDEO OUTPUT ROUTING", body.bad, body.firstError);
  std::map<int, int> reports;
  for (const videohub::route_line& r : body.entries) {
    routing_[r.output] = r.input;
    reports[r.output + 1] = r.input + 1;
  }
  haveRouting_ = true;
  routingSeen_ = true;
  if (phase_ == phase::live && !reports.empty()) {
    feed_->update(reports, {});
  }
  return true;
}

void consumer::warnSkipped(const std::string& table, std::size_t bad, const std::string& first) {
  // Remembered per table name until the next connection, so a router that repeats a bad line does
  // not flood the log.
  if (bad == 0 || warnedSkipped_[table]) {
    return;
  }
  warnedSkipped_[table] = true;
  feed_->warn(address_ + " sent " + plural(bad, "line", "lines") + " of " + table +
              " that could not be read, skipped (" + first + "); told once per connection");
}

void consumer::onAnswer(bool ack) {
  if (!outstanding_) {
    return;  // an answer to nothing we sent: skipped
  }
  // Cleared before the switch, because most branches send the next block and set it again.
  outstanding_ = false;
  timer_.cancel();
  const int output = current_.destination - 1;
  // True when the routing reported so far has the wanted input on the wanted output. It means
  // something only in the route cases, where current_ is the route in hand.
  const auto routed = [&]() {
    const auto at = routing_.find(output);
    return at != routing_.end() && at->second == current_.source - 1;
  };
  switch (sentFor_) {
    case purpose::dump_done:
      afterDump();
      break;
    // ACK and NAK count the same here. A refused query leaves its table missing, and query_done
    // settles whether the link can do without it.
    case purpose::query:
    case purpose::keep_alive:
      break;
    case purpose::query_done: {
      // Sized from the tables when the device block gave no counts.
      if (inputs_ < 0 && !inputLabels_.empty()) {
        inputs_ = inputLabels_.rbegin()->first + 1;
        sizedFromTables_ = true;
      }
      if (outputs_ < 0 && !outputLabels_.empty()) {
        outputs_ = outputLabels_.rbegin()->first + 1;
        sizedFromTables_ = true;
      }
      if (outputs_ < 0 && !routing_.empty()) {
        outputs_ = routing_.rbegin()->first + 1;
        sizedFromTables_ = true;
      }
      // Routing is the one table that must have come. Missing labels or locks are accepted, as
      // long as the sizes are known.
      if (!haveRouting_) {
        fail("the router sent no VIDEO OUTPUT ROUTING, nor when asked for it");
        return;
      }
      if (inputs_ < 0 || outputs_ < 0) {
        fail("the router gives no count of its video inputs and outputs");
        return;
      }
      // Both counts must match the configuration exactly; a larger router is refused as well.
      if (inputs_ != sources_ || outputs_ != destinations_) {
        fail("the router has " + std::to_string(inputs_) + " inputs and " +
             std::to_string(outputs_) + " outputs, but device " + std::to_string(device_) +
             " is configured with " + std::to_string(sources_) + " sources and " +
             std::to_string(destinations_) + " destinations");
        return;
      }
      goLive();
      return;
    }
    case purpose::route:
      if (!ack) {
        routeDone(false, "the router refused it (NAK)");
        return;
      }
      // The router sends the changed routing right after its ACK: behind a PING it has come.
      send(videohub::encodePing(), purpose::route_seen);
      return;
    case purpose::route_seen:
      if (routed()) {
        routeDone(true, "");
        return;
      }
      // Cleared just before asking, so that route_reread can tell a table that came since from one
      // seen earlier.
      routingSeen_ = false;
      send(videohub::encodeQuery(videohub::kind::output_routing), purpose::route_query);
      return;
    case purpose::route_query:
      // After an ACK the table may still be on its way, so a PING is sent behind it. After a NAK
      // no table is to be expected, and the decision falls through to what is known now.
      if (ack) {
        send(videohub::encodePing(), purpose::route_reread);
        return;
      }
      [[fallthrough]];
    case purpose::route_reread:
      if (routingSeen_) {
        if (routed()) {
          routeDone(true, "");
        } else {
          const auto at = routing_.find(output);
          routeDone(false, "the router acknowledged it, but its routing shows " +
                               (at == routing_.end() ? std::string("no input")
                                                     : "input " + std::to_string(at->second)) +
                               " on output " + std::to_string(output));
        }
        return;
      }
      // Neither the change nor the table came: the router's ACK is all there is to go by.
      if (!warnedTakenOnAck_) {
        warnedTakenOnAck_ = true;
        feed_->warn(address_ +
                    " acknowledges routes but reports no routing after them, nor when asked: "
                    "each route it acknowledges is taken as made; told once per connection");
      }
      // No report will come from the router, so the new state is entered here and the feed is told
      // directly.
      routing_[output] = current_.source - 1;
      feed_->update({{current_.destination, current_.source}}, {});
      routeDone(true, "");
      return;
  }
  // Reached by the cases that break: the queries filled in by afterDump(), or routes that waited
  // behind a query or a PING.
  next();
}

// Only fills toSend_; the next() at the end of onAnswer() starts sending. The PING goes last so
// that its answer comes behind the answers to the queries. When no table is missing it is the only
// block queued.
void consumer::afterDump() {
  const std::pair<bool, videohub::kind> tables[] = {
      {haveDevice_, videohub::kind::device},
      {haveInputLabels_, videohub::kind::input_labels},
      {haveOutputLabels_, videohub::kind::output_labels},
      {haveLocks_, videohub::kind::output_locks},
      {haveRouting_, videohub::kind::output_routing},
  };
  for (const auto& [have, which] : tables) {
    if (!have) {
      toSend_.emplace_back(videohub::encodeQuery(which), purpose::query);
    }
  }
  toSend_.emplace_back(videohub::encodePing(), purpose::query_done);
}

void consumer::goLive() {
  phase_ = phase::live;
  // Reset only here, not on connecting: a router that accepts connections but fails while its
  // tables are read keeps its growing delay.
  retry_.reset();
  if (sizedFromTables_) {
    feed_->warn(address_ +
                " gives no count of its inputs and outputs in digits: " + std::to_string(inputs_) +
                " inputs and " + std::to_string(outputs_) + " outputs taken from its tables");
  }
  // Indexed by 0-based output and holding 1-based sources; -1 stays where the router reported
  // nothing. With output 2 on input 4, crosspoints[2] becomes 5.
  std::vector<int> crosspoints(static_cast<std::size_t>(destinations_), -1);
  for (const auto& [output, input] : routing_) {
    if (output < destinations_) {
      crosspoints[static_cast<std::size_t>(output)] = input + 1;
    }
  }
  std::map<int, std::string> sourceNames;
  std::map<int, std::string> destinationNames;
  for (const auto& [index, text] : inputLabels_) {
    sourceNames[index + 1] = text;
  }
  for (const auto& [index, text] : outputLabels_) {
    destinationNames[index + 1] = text;
  }
  feed_->live(crosspoints, sourceNames, destinationNames);
  armPing();
  next();
}

// Only a refusal is told here. A route that was made reached the feed through takeRouting(), or
// through the update made when it is taken on its ACK.
void consumer::routeDone(bool made, const std::string& refusal) {
  routeInHand_ = false;
  if (!made) {
    feed_->warn("the route of source " + std::to_string(current_.source) + " to destination " +
                std::to_string(current_.destination) + " was not made by " + address_ + ": " +
                refusal);
  }
  next();
}

void consumer::armPing() {
  ping_.expires_after(timing_.pingAfter);
  ping_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->stopped_ || !self->link_ || self->phase_ != phase::live) {
      return;
    }
    // The timer ticks at a fixed pace and is not moved by other traffic. At 2000 ms, a block sent
    // just after one tick is too recent at the next, so the PING goes out at the one after, almost
    // 4000 ms later.
    if (!self->outstanding_ &&
        std::chrono::steady_clock::now() >= self->lastSent_ + self->timing_.pingAfter) {
      self->send(videohub::encodePing(), purpose::keep_alive);
    }
    self->armPing();
  });
}

// Common end of a connection attempt or a link, callable in any phase. After stop() it does
// nothing, so no reconnect is armed.
void consumer::fail(const std::string& why) {
  if (stopped_) {
    return;
  }
  if (link_) {
    link_->close();
  }
  // With link_ empty, late calls from the old connection's handlers no longer match and are
  // ignored.
  link_.reset();
  outstanding_ = false;
  toSend_.clear();
  ping_.cancel();
  // Three routes waiting and one in hand make 4. The one in hand may have been carried out without
  // its answer arriving, hence "not known to be made".
  const std::size_t dropped = routes_.size() + (routeInHand_ ? 1 : 0);
  routes_.clear();
  routeInHand_ = false;
  const bool wasLive = phase_ == phase::live;
  phase_ = phase::idle;
  if (dropped > 0 && wasLive) {
    feed_->warn(plural(dropped, "route", "routes") + " to " + address_ +
                " not known to be made: the link was lost");
  }
  const std::chrono::milliseconds wait = retry_.next();
  feed_->lost(why, wait);
  // This is the same timer as the answer deadline, so arming it also cancels a deadline still
  // pending.
  timer_.expires_after(wait);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error && !self->stopped_) {
      self->connectNow();
    }
  });
}

}  // namespace panelhost::videohublink
