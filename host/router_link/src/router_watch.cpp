/*
 * Watches the devices the host itself serves and routes on behalf of clients. Each session state
 * is cut down to a list of router_device and posted to the network thread, where onState()
 * compares it with devices_ and tells the listener what changed. route() goes the other way,
 * through the session and back to io_ with the outcome. devices_ and inFlight_ have no lock, so
 * after start() they are used on the network thread; stop() runs both queues through before it
 * returns.
 */
#include "panelhost/router_watch.h"

#include <future>

#include "panelhost/host_session.h"

namespace panelhost {

std::vector<router_device> servedDevices(const session_state& state) {
  std::vector<router_device> out;
  for (const router_state& r : state.routers) {
    if (!r.link.empty()) {
      continue;  // a device backed by an outside router is not ours to serve
    }
    out.push_back(router_device{r.device, r.name, r.sources, r.destinations, r.crosspoints,
                                r.sourceNames, r.destinationNames});
  }
  return out;
}

namespace {

void nameChanges(int device, int database, const std::vector<std::string>& before,
                 const std::vector<std::string>& after, std::vector<router_change>& out) {
  // Needs before to be at least as long as after, which sameShape() has settled. {"A", "B"}
  // against {"A", "C"} gives one change, index 2 with text "C", as indexes count from 1.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (before[i] != after[i]) {
      router_change c;
      c.what = router_change::kind::name;
      c.device = device;
      c.database = database;
      c.index = static_cast<int>(i) + 1;
      c.text = after[i];
      out.push_back(std::move(c));
    }
  }
}

// Compares the lengths of the lists but not what is in them; equal lengths let routerChanges()
// index both sides with one counter.
bool sameShape(const router_device& a, const router_device& b) {
  return a.device == b.device && a.name == b.name && a.sources == b.sources &&
         a.destinations == b.destinations && a.crosspoints.size() == b.crosspoints.size() &&
         a.sourceNames.size() == b.sourceNames.size() &&
         a.destinationNames.size() == b.destinationNames.size();
}

}  // namespace

std::vector<router_change> routerChanges(const std::vector<router_device>& before,
                                         const std::vector<router_device>& after) {
  std::vector<router_change> out;
  bool shaped = before.size() == after.size();
  for (std::size_t i = 0; shaped && i < after.size(); ++i) {
    // Devices are matched by position, so the same devices in another order also count as a new
    // shape.
    shaped = sameShape(before[i], after[i]);
  }
  if (!shaped) {
    // One change stands for everything here, without details: the listener has to read the devices
    // afresh.
    router_change c;
    c.what = router_change::kind::devices;
    out.push_back(c);
    return out;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    const router_device& was = before[i];
    const router_device& now = after[i];
    for (std::size_t d = 0; d < now.crosspoints.size(); ++d) {
      // Crosspoints {1, 2, 3} becoming {1, 5, 3} give one change: destination 2, source 5.
      if (was.crosspoints[d] != now.crosspoints[d]) {
        router_change c;
        c.what = router_change::kind::crosspoint;
        c.device = now.device;
        c.destination = static_cast<int>(d) + 1;
        c.source = now.crosspoints[d];
        out.push_back(c);
      }
    }
    nameChanges(now.device, 0, was.sourceNames, now.sourceNames, out);
    nameChanges(now.device, 1, was.destinationNames, now.destinationNames, out);
  }
  return out;
}

std::shared_ptr<router_watch> router_watch::make(asio::io_context& io, live_session& session,
                                                 limits bounds) {
  return std::make_shared<router_watch>(token{}, io, session, bounds);
}

router_watch::router_watch(token, asio::io_context& io, live_session& session, limits bounds)
    : io_(io), session_(session), bounds_(bounds) {}

// The pointer leads into devices_ and is good only until the next onState() replaces the list;
// null means no served device has this number.
const router_device* router_watch::device(int number) const {
  for (const router_device& d : devices_) {
    if (d.device == number) {
      return &d;
    }
  }
  return nullptr;
}

void router_watch::start(change_listener changed) {
  // The listener and the first devices are set before subscribing, because onState() can run on
  // the network thread from then on.
  changed_ = std::move(changed);
  devices_ = servedDevices(*session_.snapshot());
  // The session's state, as it changes, reaches the network thread as a copy.
  std::weak_ptr<router_watch> weak = shared_from_this();
  listener_ = session_.subscribe([weak](const session_state& s) {
    if (auto self = weak.lock()) {
      // The capture makes the copy during the call, so s is not needed once the listener returns.
      asio::post(self->io_, [self, devices = servedDevices(s)]() mutable {
        self->onState(std::move(devices));
      });
    }
  });
}

void router_watch::onState(std::vector<router_device> next) {
  if (stopped_) {
    return;
  }
  const std::vector<router_change> changes = routerChanges(devices_, next);
  // Replaced before the listener is called, so device() already answers with the new state there.
  devices_ = std::move(next);
  if (!changes.empty() && changed_) {
    changed_(changes);
  }
}

// Waits for the network thread, so it must not be called on it: the posted work could never run.
void router_watch::stop() {
  // The network side first, so that it posts nothing more to the session; then the
  // session's queue is run through, so that nothing queued there still reaches for us.
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    stopped_ = true;
    closed.set_value();
  });
  closed.get_future().wait();
  if (listener_ >= 0) {
    session_.unsubscribe(listener_);
    listener_ = -1;
  }
  // Refused (the session stops), `published` runs at once: nothing of ours is queued then.
  std::promise<void> flushed;
  session_.post([](host_session&) {}, [&flushed]() { flushed.set_value(); });
  flushed.get_future().wait();
  // Work that was published before may still have posted to the network thread: run past it.
  std::promise<void> drained;
  asio::post(io_, [&drained]() { drained.set_value(); });
  drained.get_future().wait();
}

std::size_t router_watch::inFlight(std::uint64_t client) const {
  const auto found = inFlight_.find(client);
  return found != inFlight_.end() ? found->second : 0;
}

// False means refused at once, and done is not called. True means only that the route was queued:
// the outcome, good or bad, reaches done later on the network thread.
bool router_watch::route(std::uint64_t client, int device, int destination, int source,
                         route_done done, std::string& refusal) {
  if (stopped_) {
    refusal = "the router is not served any more";
    return false;
  }
  std::size_t& flying = inFlight_[client];
  // With a limit of 4, four routes of a client may wait and the fifth is refused; other clients
  // have their own count.
  if (flying >= bounds_.maxRoutesInFlight) {
    refusal = std::to_string(bounds_.maxRoutesInFlight) + " routes of this client wait already";
    return false;
  }
  ++flying;
  auto result = std::make_shared<route_outcome>();
  std::weak_ptr<router_watch> weak = shared_from_this();
  (void)session_.post(
      [device, source, destination, result](host_session& s) {
        result->ran = true;
        const device_config* before = s.host().routers().byNumber(device);
        // Read before the route changes it. Destination 2 is crosspoints[1]; an unknown device or
        // a destination out of range gives -1. The test for below 1 comes first, so no negative
        // number is cast to size_t.
        const int was = before == nullptr || destination < 1 ||
                                static_cast<std::size_t>(destination) > before->crosspoints.size()
                            ? -1
                            : before->crosspoints[static_cast<std::size_t>(destination - 1)];
        result->ok = s.route(device, source, destination, result->refusal);
        // Routing source 5 to a destination already on 5 succeeds with changed false; source 6
        // would make it true.
        result->changed = result->ok && source != was;
      },
      // Also called, at once, when the session refuses the work.
      [weak, client, result, done = std::move(done)]() {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        if (!result->ran) {
          result->refusal = "the session takes no more work now";
        }
        asio::post(self->io_, [self, client, result, done]() {
          auto at = self->inFlight_.find(client);
          // The count goes down before done runs, so done can ask for another route in the freed
          // place. Erasing at zero keeps clients that have left from piling up in the map.
          if (at != self->inFlight_.end() && --at->second == 0) {
            self->inFlight_.erase(at);
          }
          // After stop() the count is still settled, but done is not called.
          if (!self->stopped_ && done) {
            done(*result);
          }
        });
      });
  return true;
}

}  // namespace panelhost
