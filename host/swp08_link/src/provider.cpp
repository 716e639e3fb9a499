/*
 * Serves the router's devices to SW-P-08 clients on the network thread. A message from a client's
 * stream enters onMessage, which queues it as a connect or as a request: connects go on through
 * submitRoutes to the watch, requests through serveRequests to reply. Crosspoint changes come back
 * from the watch through onChanges and go to every client. Any send can end in drop, which erases
 * the client, so callbacks carry a client's id and look it up again instead of keeping a
 * reference. listen comes first, since it makes the watch that the rest reads.
 */
#include "provider.h"

#include <future>
#include <utility>

namespace panelhost::swp08link {

using kind = swp08::message::kind;

namespace {

// Sources and destinations in wire numbers; 0 (none) becomes kNoSource.
int wireSource(int panel) {
  // Panel sources count from 1 and wire sources from 0: panel 5 is wire 4, and panel 0 becomes
  // kNoSource.
  return panel >= 1 ? panel - 1 : swp08::kNoSource;
}

}  // namespace

provider::provider(asio::io_context& io, live_session& session, provider_limits bounds)
    : io_(io), session_(session), bounds_(bounds), listener_(link_listener::make(io)) {}

// Must be called on a thread other than the network thread, with io_ running: it blocks until the
// posted step has run there. The provider must already be owned by a shared_ptr, because
// shared_from_this is used.
bool provider::listen(const std::string& bind, std::uint16_t port, std::string& error) {
  if (!listener_->open(bind, port, error)) {
    return false;
  }
  port_ = listener_->port();
  bind_ = bind;
  // The watch gets a weak pointer: a strong one would make a cycle, as the provider owns the
  // watch.
  std::weak_ptr<provider> weak = shared_from_this();
  watch_ = router_watch::make(io_, session_);
  watch_->start([weak](const std::vector<router_change>& changes) {
    if (auto self = weak.lock()) {
      self->onChanges(changes);
    }
  });
  std::promise<void> started;
  // Capturing by reference works only because listen waits below for this step to finish. The
  // device list is read here, on the network thread, and accepting starts after the description is
  // set.
  asio::post(io_, [&]() {
    std::string text;
    const auto& devices = watch_->devices();
    for (std::size_t k = 0; k < devices.size(); ++k) {
      text += (text.empty() ? "" : ", ") + std::string("matrix ") + std::to_string(k) +
              " level 0: device " + std::to_string(devices[k].device);
    }
    describeText_ = text;
    auto self = shared_from_this();
    listener_->start([self](asio::ip::tcp::socket socket) { self->onAccepted(std::move(socket)); });
    started.set_value();
  });
  started.get_future().wait();
  return true;
}

std::string provider::describe() const {
  return describeText_;
}

// Like listen, it blocks on a posted step and so must not run on the network thread. A second call
// returns at once, even if the first is still waiting.
void provider::stop() {
  if (stopCalled_.exchange(true)) {
    return;
  }
  std::promise<void> done;
  asio::post(io_, [this, &done]() {
    stopped_ = true;
    listener_->stop();
    // The map is emptied before the links are closed: each close calls back into drop, which then
    // finds no client and leaves the loop's map alone.
    auto all = std::move(clients_);
    clients_.clear();
    for (auto& [id, c] : all) {
      c.link->close("the provider stops");
    }
    done.set_value();
  });
  done.get_future().wait();
  // The watch is null when listen was not called or could not open the port.
  if (watch_) {
    watch_->stop();
  }
}

void provider::onAccepted(asio::ip::tcp::socket socket) {
  // With the default of 64, the 65th connection is closed before it gets an id or a stream.
  if (clients_.size() >= bounds_.maxClients) {
    asio::error_code ignored;
    socket.close(ignored);
    return;
  }
  const std::uint64_t id = nextId_++;
  client& c = clients_[id];
  c.id = id;
  c.link = std::make_shared<stream>(std::move(socket), bounds_.link);
  std::weak_ptr<provider> weak = shared_from_this();
  // Tops up the channel after a read, when ACKs may have made room for requests that serveRequests
  // had left waiting.
  c.link->onRead([weak, id]() {
    auto p = weak.lock();
    if (!p) {
      return;
    }
    auto at = p->clients_.find(id);
    if (at != p->clients_.end() && !at->second.requests.empty()) {
      p->serveRequests(at->second);
    }
  });
  c.link->start(
      [weak, id](const swp08::message& m) {
        if (auto p = weak.lock()) {
          p->onMessage(id, m);
        }
      },
      [weak, id](const std::string& why) {
        if (auto p = weak.lock()) {
          p->drop(id, why);
        }
      });
}

void provider::drop(std::uint64_t id, const std::string& why) {
  auto found = clients_.find(id);
  if (found == clients_.end()) {
    return;
  }
  // The copy keeps the stream alive past the erase. Erasing first ends the recursion: close
  // reports back to drop, which then finds nothing.
  auto link = found->second.link;
  clients_.erase(found);
  link->close(why);
}

// Null for anything but level 0 of an existing matrix. With two devices, matrices 0 and 1 are
// served and 2 gives null.
const router_device* provider::served(int matrix, int level) const {
  const auto& devices = watch_->devices();
  if (level != 0 || matrix < 0 || static_cast<std::size_t>(matrix) >= devices.size()) {
    return nullptr;
  }
  return &devices[static_cast<std::size_t>(matrix)];
}

// On false the client has been erased and `c` dangles, so a caller must return without touching
// it. The message is taken by value because the extended flag is set per client.
bool provider::sendTo(client& c, swp08::message m) {
  m.extended = c.extended;
  if (c.link->send(m)) {
    return true;
  }
  drop(c.id, "it does not keep up: " + std::to_string(c.link->queued()) + " messages wait");
  return false;
}

void provider::onMessage(std::uint64_t id, const swp08::message& m) {
  auto found = clients_.find(id);
  if (found == clients_.end()) {
    return;
  }
  client& c = found->second;
  // Once set it stays set: a later message in the short form does not bring short replies back.
  if (m.extended) {
    c.extended = true;
  }
  switch (m.what) {
    case kind::connect:
      // Pausing the stream stops the next read only; connects already in the bytes being handled
      // still arrive here, and this bound holds them.
      if (c.routes.size() >= bounds_.maxRoutesWaiting) {
        drop(id, "it floods connects");
        return;
      }
      c.routes.push_back(m);
      submitRoutes(c);
      return;
    case kind::interrogate:
    case kind::tally_dump_request:
    case kind::source_names_request:
    case kind::destination_names_request:
    case kind::dual_status_request:
      if (c.requests.size() >= bounds_.maxRequests) {
        drop(id, "it floods requests");
        return;
      }
      c.requests.push_back(m);
      serveRequests(c);
      return;
    default:
      return;  // what a router is not asked, and unknown commands: ACKed, nothing more
  }
}

void provider::serveRequests(client& c) {
  // A request's replies go into the channel once fewer than 8 messages wait there, so that
  // what a client asks for waits in its bounded request queue, not in the channel.
  const std::uint64_t id = c.id;
  // The id is checked first because reply may have dropped the client, and `c` must not be read
  // after that. The limit is tested between requests, not within one: with 7 messages waiting, a
  // whole tally dump still goes in.
  while (clients_.count(id) != 0 && !c.requests.empty() && c.link->queued() < 8) {
    const swp08::message request = std::move(c.requests.front());
    c.requests.pop_front();
    reply(c, request);
  }
  // The rest once the client's ACKs have drained the channel (after its next read).
}

void provider::reply(client& c, const swp08::message& request) {
  // Destination names are looked up at level 0, whatever level the request carries.
  const router_device* d =
      served(request.matrix, request.what == kind::destination_names_request ? 0 : request.level);
  // Answered ahead of the device check, so it gets its reply whatever matrix it names.
  if (request.what == kind::dual_status_request) {
    swp08::message status;
    status.what = kind::dual_status;
    sendTo(c, status);
    return;
  }
  if (d == nullptr) {
    return;  // a matrix or level we do not have: ACKed, not answered
  }
  switch (request.what) {
    case kind::interrogate: {
      if (request.destination >= d->destinations) {
        return;
      }
      swp08::message tally;
      tally.what = kind::tally;
      tally.matrix = request.matrix;
      tally.level = request.level;
      tally.destination = request.destination;
      // The destination is already a wire number and indexes the crosspoints from 0; only the
      // source stored there needs converting.
      tally.source = wireSource(d->crosspoints[static_cast<std::size_t>(request.destination)]);
      sendTo(c, tally);
      return;
    }
    case kind::tally_dump_request: {
      std::vector<int> sources;
      sources.reserve(d->crosspoints.size());
      for (int s : d->crosspoints) {
        sources.push_back(wireSource(s));
      }
      for (swp08::message& m :
           swp08::tallyDump(request.matrix, request.level, sources, c.extended)) {
        if (!sendTo(c, std::move(m))) {
          return;
        }
      }
      return;
    }
    case kind::source_names_request:
    case kind::destination_names_request: {
      const bool sources = request.what == kind::source_names_request;
      for (swp08::message& m :
           swp08::nameBlocks(sources, request.matrix, request.level, request.length,
                             sources ? d->sourceNames : d->destinationNames, c.extended)) {
        if (!sendTo(c, std::move(m))) {
          return;
        }
      }
      return;
    }
    default:
      return;
  }
}

// Hands waiting connects to the watch, oldest first, until it takes no more. Each outcome calls
// this again, which is how a stalled queue moves on.
void provider::submitRoutes(client& c) {
  const std::uint64_t id = c.id;
  while (!c.routes.empty()) {
    const swp08::message m = c.routes.front();
    const router_device* d = served(m.matrix, m.level);
    // Removed before the hand-over; if the watch does not take it, it goes back to the front, so
    // connects keep their order.
    c.routes.pop_front();
    if (d == nullptr || m.destination >= d->destinations || m.source >= d->sources) {
      continue;  // nothing there to route
    }
    std::weak_ptr<provider> weak = shared_from_this();
    std::string refusal;
    const int device = d->device;
    const bool taken = watch_->route(
        id, device, m.destination + 1, m.source + 1,
        [weak, id, m, device](const route_outcome& outcome) {
          auto self = weak.lock();
          if (!self) {
            return;
          }
          auto found = self->clients_.find(id);
          if (found == self->clients_.end()) {
            return;
          }
          client& asker = found->second;
          // A change reaches every client as connected; a route that changed nothing is
          // confirmed to the asker alone, and one refused answered with the tally it left.
          if (!outcome.ok || !outcome.changed) {
            // Looked up afresh by device number, since the outcome may come long after `d` was
            // fetched; the answer carries the crosspoint as it is now.
            const router_device* now = self->watch_->device(device);
            if (now != nullptr && m.destination < now->destinations) {
              swp08::message answer = m;
              answer.what = outcome.ok ? kind::connected : kind::tally;
              answer.source = wireSource(now->crosspoints[static_cast<std::size_t>(m.destination)]);
              if (!self->sendTo(asker, answer)) {
                return;
              }
            }
          }
          self->submitRoutes(asker);
        },
        refusal);
    if (!taken) {
      c.routes.push_front(m);  // the watch is full: wait for a route of ours to be done
      break;
    }
  }
  // Reading follows the queue: it stops while a connect is left waiting and goes on once none is.
  if (c.routes.empty()) {
    c.link->resume();
  } else {
    c.link->pause();
  }
}

void provider::onChanges(const std::vector<router_change>& changes) {
  const auto& devices = watch_->devices();
  for (const router_change& change : changes) {
    if (change.what != router_change::kind::crosspoint) {
      continue;
    }
    for (std::size_t k = 0; k < devices.size(); ++k) {
      if (devices[k].device != change.device) {
        continue;
      }
      swp08::message m;
      m.what = kind::connected;
      m.matrix = static_cast<int>(k);
      m.level = 0;
      // Back to wire numbers: a change on destination 3 goes out as destination 2.
      m.destination = change.destination - 1;
      m.source = wireSource(change.source);
      // The ids are copied first because sendTo may erase a client, which would invalidate an
      // iterator over clients_.
      std::vector<std::uint64_t> ids;
      for (const auto& [id, c] : clients_) {
        ids.push_back(id);
      }
      for (std::uint64_t id : ids) {
        auto found = clients_.find(id);
        if (found != clients_.end()) {
          sendTo(found->second, m);
        }
      }
    }
  }
}

}  // namespace panelhost::swp08link
