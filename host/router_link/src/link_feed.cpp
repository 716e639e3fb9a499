/*
 * Joins one device's link to an outside router with the host session. Link states, names and
 * crosspoints are posted to the session and run there on the module thread; routes asked of the
 * host go the other way, posted to io_ and handed to the link's route handler. open() installs the
 * route request, then connecting(), live(), update() and lost() follow the link, and close() ends
 * it. These calls change closed_ and the pending maps without a lock, so after open() they belong
 * on the network thread, except close(), which waits for that thread.
 */
#include "panelhost/link_feed.h"

#include "panelhost/host_session.h"

namespace panelhost {

namespace {

// The bytes of names that work for the session carries, for its queue's bound.
template <typename Key>
std::size_t textBytes(const std::map<Key, std::string>& names) {
  // Counts the text alone, not the keys: {3: "CAM 1", 4: "VT"} gives 5 + 2 = 7, and an empty map
  // gives 0.
  std::size_t bytes = 0;
  for (const auto& entry : names) {
    bytes += entry.second.size();
  }
  return bytes;
}

}  // namespace

std::shared_ptr<link_feed> link_feed::make(asio::io_context& io, live_session& session, int device,
                                           std::string key, std::string title, std::string target) {
  // The feed must be owned by a shared_ptr from the start, because open(), live(), lost() and
  // flush() call shared_from_this().
  return std::make_shared<link_feed>(token{}, io, session, device, std::move(key), std::move(title),
                                     std::move(target));
}

// io and session are kept by reference and must outlive the feed. firstDone_ is taken from first_,
// so first_ has to be declared before it.
link_feed::link_feed(token, asio::io_context& io, live_session& session, int device,
                     std::string key, std::string title, std::string target)
    : io_(io),
      session_(session),
      device_(device),
      key_(std::move(key)),
      title_(std::move(title)),
      target_(std::move(target)),
      firstDone_(first_.get_future().share()) {}

// The handlers hold the client weakly, so the feed does not keep it alive; once the client is gone
// a route is refused and a refusal goes unheard.
bool link_feed::open(const std::weak_ptr<link_feed_client>& client, std::string& error) {
  return open(
      [client](int source, int destination, std::string& refusal) {
        const auto alive = client.lock();
        if (!alive) {
          refusal = "the link stopped";
          return false;
        }
        return alive->route(source, destination, refusal);
      },
      [client](const std::string& why) {
        if (const auto alive = client.lock()) {
          alive->refused(why);
        }
      },
      error);
}

bool link_feed::open(route_handler route, refused_handler refused, std::string& error) {
  // Both handlers are in place before the request is posted, since the host can use the request as
  // soon as that work has run.
  route_ = std::move(route);
  refused_ = std::move(refused);
  std::weak_ptr<link_feed> weak = shared_from_this();
  const std::string title = title_;
  const std::string target = target_;
  // The request runs inside hostCommand on the module thread: it only hands the route to
  // the network thread.
  simulated_host::route_request request = [weak, title, target](int source, int destination,
                                                                std::string& refusal) {
    auto self = weak.lock();
    if (!self || !self->live_) {
      refusal = "the " + title + " link to " + target + " is not live; nothing was routed";
      return false;
    }
    // fetch_add gives the count before this route, so with a limit of 8 the eighth sees 7 and
    // passes, while the ninth sees 8, takes its own count back and is refused.
    if (self->routesWaiting_.fetch_add(1) >= kMaxRoutesWaiting) {
      --self->routesWaiting_;
      refusal = "the " + title + " link to " + target + " has " +
                std::to_string(kMaxRoutesWaiting) +
                " routes waiting to be sent; nothing was routed";
      return false;
    }
    // The strong self keeps the feed alive until the route has run. True therefore means queued,
    // not sent: a later failure shows up only as a warning from routeNow().
    asio::post(self->io_, [self, source, destination]() {
      --self->routesWaiting_;
      self->routeNow(source, destination);
    });
    return true;
  };
  const int device = device_;
  const bool taken = session_.post([device, request, target](host_session& s) {
    s.host().setRouteRequest(device, request);
    s.host().setLink(device, "connecting", target);
    s.touch();
  });
  if (!taken) {
    error = "device " + std::to_string(device_) + ": the session takes no more work";
    return false;
  }
  return true;
}

// Blocks until the network thread and then the session have answered, so calling it on the network
// thread would wait for ever. The posted work may use this and the local promises because close()
// does not return before it has run.
void link_feed::close() {
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    closed_ = true;
    live_ = false;
    pendingReports_.clear();
    pendingNames_.clear();
    closed.set_value();
  });
  closed.get_future().wait();
  std::promise<void> removed;
  const int device = device_;
  // Comes after closed_ is set, so routes still queued on io_ are dropped by routeNow() while the
  // host lets go of the request.
  session_.post([device](host_session& s) { s.host().setRouteRequest(device, nullptr); },
                [&removed]() { removed.set_value(); });
  removed.get_future().wait();
}

// Returns at the first live or lost state the session has dealt with, or at the limit, without
// telling which.
void link_feed::waitFirstOutcome(std::chrono::milliseconds limit) {
  firstDone_.wait_for(limit);
}

void link_feed::firstOutcome() {
  // A promise can be set once and a second set_value() would throw; exchange lets just the first
  // caller through, however often the link comes and goes.
  if (!firstSet_.exchange(true)) {
    first_.set_value();
  }
}

void link_feed::refuse(const std::string& why) {
  if (!closed_ && refused_) {
    refused_(why);
  }
}

void link_feed::routeNow(int source, int destination) {
  // Asked again here because the link may have fallen or closed after the request was accepted;
  // such a route is dropped without a warning.
  if (closed_ || !live_ || !route_) {
    return;
  }
  std::string refusal;
  if (!route_(source, destination, refusal)) {
    warn("source " + std::to_string(source) + " to destination " + std::to_string(destination) +
         " was not sent to " + target_ + ": " + refusal);
  }
}

void link_feed::connecting() {
  if (closed_) {
    return;
  }
  // From here the route request refuses new routes, until live() sets the flag again.
  live_ = false;
  const int device = device_;
  const std::string target = target_;
  (void)session_.post([device, target](host_session& s) {
    s.host().setLink(device, "connecting", target);
    s.touch();
  });
}

// Brings the host level with a router that was just read in full: names first, then the link
// state, then the crosspoints that differ, all in one piece of session work.
void link_feed::live(const std::vector<int>& crosspoints,
                     const std::map<int, std::string>& sourceNames,
                     const std::map<int, std::string>& destinationNames) {
  if (closed_) {
    return;
  }
  live_ = true;
  const bool tell = tellLive_;
  const int device = device_;
  const std::string title = title_;
  const std::string target = target_;
  std::weak_ptr<link_feed> weak = shared_from_this();
  const bool taken = session_.post(
      [device, crosspoints, sourceNames, destinationNames, title, target, tell](host_session& s) {
        std::string ignored;
        for (const auto& [index, text] : sourceNames) {
          s.host().setName(device, 0, index, text, ignored);
        }
        for (const auto& [index, text] : destinationNames) {
          s.host().setName(device, 1, index, text, ignored);
        }
        s.host().setLink(device, "live", target);
        if (tell) {
          s.host().note(title + " link of device " + std::to_string(device) + " to " + target +
                        ": live");
        }
        // What changed while we did not hear of it is reported as revertives.
        const device_config* d = s.host().routers().byNumber(device);
        // Index i is destination i + 1, and a negative source is skipped. With {3, -1, 5} read and
        // {3, 2, 4} in the host, only destination 3 is reported, now on source 5. The shorter list
        // sets the end, and an unknown device reports nothing.
        for (std::size_t i = 0; d != nullptr && i < crosspoints.size() && i < d->crosspoints.size();
             ++i) {
          if (crosspoints[i] >= 0 && d->crosspoints[i] != crosspoints[i]) {
            s.reported(device, static_cast<int>(i) + 1, crosspoints[i], ignored);
          }
        }
        s.touch();
      },
      [weak]() {
        if (auto self = weak.lock()) {
          self->firstOutcome();
        }
      },
      live_session::producer::service, textBytes(sourceNames) + textBytes(destinationNames));
  // The flag was raised before the post, so it is taken back here: otherwise routes would be
  // accepted for a link the host never saw go live.
  if (!taken) {
    live_ = false;
    refuse("the session took no more work; the router is read again");
  }
}

void link_feed::lost(const std::string& why, std::chrono::milliseconds wait) {
  if (closed_) {
    return;
  }
  live_ = false;
  pendingReports_.clear();  // read again once back
  pendingNames_.clear();
  // A link that falls for the same fault each time it is back (a tree past its bounds once
  // live, say) is told of once, not at every attempt.
  const bool tell = why != lastFault_;
  lastFault_ = why;
  // live() uses the same answer, so a repeated fault silences both the warning and the note that
  // the link is back.
  tellLive_ = tell;
  const int device = device_;
  const std::string key = key_;
  const std::string target = target_;
  std::weak_ptr<link_feed> weak = shared_from_this();
  // Refused, the host goes on showing the state before; the link is retried all the same.
  (void)session_.post(
      [device, key, why, target, tell, wait](host_session& s) {
        s.host().setLink(device, "lost", target);
        if (tell) {
          s.host().warn(key, "device " + std::to_string(device) + ": link to " + target +
                                 " lost: " + why + "; retrying every " +
                                 std::to_string(wait.count()) + " ms or more");
        }
        s.touch();
      },
      [weak]() {
        // A lost link counts as a first outcome too, so a router that cannot be reached does not
        // hold waitFirstOutcome() to its limit.
        if (auto self = weak.lock()) {
          self->firstOutcome();
        }
      });
}

void link_feed::update(const std::map<int, int>& reports,
                       const std::map<std::pair<int, int>, std::string>& names) {
  // Changes heard while the link is not live are dropped, because live() brings the whole state.
  if (closed_ || !live_) {
    return;
  }
  for (const auto& [destination, source] : reports) {
    // The newest source wins: 4 to 7 followed by 4 to 9, both before a flush, leaves one report of
    // destination 4 on source 9.
    pendingReports_[destination] = source;
  }
  for (const auto& [at, text] : names) {
    pendingNames_[at] = text;
  }
  flush();
}

void link_feed::flush() {
  // One update at a time waits for the session; what comes meanwhile is merged into the
  // next, so a chatty router cannot flood the queue.
  if (closed_ || updateWaiting_ || (pendingReports_.empty() && pendingNames_.empty())) {
    return;
  }
  std::map<int, int> reports;
  std::map<std::pair<int, int>, std::string> names;
  // Swapping empties the pending maps, so they gather only what arrives while this update waits.
  reports.swap(pendingReports_);
  names.swap(pendingNames_);
  updateWaiting_ = true;
  const int device = device_;
  std::weak_ptr<link_feed> weak = shared_from_this();
  // The work copies names instead of taking them over, as textBytes(names) is an argument of the
  // same call and the order of arguments is not fixed.
  const bool taken = session_.post(
      [device, reports, names](host_session& s) {
        std::string ignored;
        for (const auto& [at, text] : names) {
          s.host().setName(device, at.first, at.second, text, ignored);
        }
        for (const auto& [destination, source] : reports) {
          s.reported(device, destination, source, ignored);
        }
        s.touch();
      },
      [weak]() {
        if (auto self = weak.lock()) {
          // updateWaiting_ is cleared on the network thread, where flush() reads it; the flush
          // that follows sends what was merged meanwhile, or returns if there is nothing.
          asio::post(self->io_, [self]() {
            self->updateWaiting_ = false;
            self->flush();
          });
        }
      },
      live_session::producer::service, textBytes(names));
  // Read again once back: the host would not know of these otherwise.
  if (!taken) {
    refuse("the session took no more work; the router is read again");
  }
}

void link_feed::warn(const std::string& text) {
  const std::string line = "device " + std::to_string(device_) + ": " + text;
  const std::string key = key_;
  (void)session_.post([key, line](host_session& s) {
    s.host().warn(key, line);
    s.touch();
  });
}

}  // namespace panelhost
