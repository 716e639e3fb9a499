/*
 * Serves the first router device of the session to Videohub clients, as if it were a router
 * itself. A router_watch supplies the device's state and reports changes; onAccepted() sends each
 * new client a full dump, and onBlock() handles its requests. A client is busy from the arrival of
 * a block until answer(), and sendTo() holds back updates for it meanwhile, so they follow the ACK
 * or NAK. Routes and labels finish asynchronously and find their client again by id, since it may
 * have left. Locks exist only in this class and belong to a client's connection.
 */
#include "provider.h"

#include <future>
#include <utility>

#include "panelhost/host_session.h"

namespace panelhost::videohublink {
namespace {

// The position in the list becomes the 0-based port index: the first name gets index 0.
std::vector<videohub::label_line> labelsOf(const std::vector<std::string>& names) {
  std::vector<videohub::label_line> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.push_back({static_cast<int>(i), names[i]});
  }
  return out;
}

}  // namespace

provider::provider(asio::io_context& io, live_session& session, provider_limits bounds)
    : io_(io), session_(session), bounds_(bounds), listener_(link_listener::make(io)) {}

std::string provider::describe() const {
  return device_ == 0 ? std::string("no device to serve")
                      : "device " + std::to_string(device_) + " as the router";
}

// Needs the provider to be owned by a shared_ptr already. The watch is started before the accept
// loop, so device_ and the sizes are set by the time the first client is accepted. The watch's
// callback holds the provider weakly, because the provider owns the watch.
bool provider::listen(const std::string& bind, std::uint16_t port, std::string& error) {
  if (!listener_->open(bind, port, error)) {
    return false;
  }
  port_ = listener_->port();
  bind_ = bind;
  std::weak_ptr<provider> weak = shared_from_this();
  watch_ = router_watch::make(io_, session_);
  watch_->start([weak](const std::vector<router_change>& changes) {
    if (auto self = weak.lock()) {
      self->onChanges(changes);
    }
  });
  const std::vector<router_device>& devices = watch_->devices();
  // Only the first device is served. With none, device_ keeps the 0 that stands for no device, and
  // clients can still connect.
  if (!devices.empty()) {
    device_ = devices.front().device;
    sources_ = devices.front().sources;
    destinations_ = devices.front().destinations;
  }
  asio::post(io_, [self = shared_from_this()]() {
    self->listener_->start(
        [self](asio::ip::tcp::socket socket) { self->onAccepted(std::move(socket)); });
  });
  return true;
}

// Waits for the closure to run on io_, so call it from another thread while io_ is still running.
// The wait is what makes capturing this and the local promise by reference valid.
void provider::stop() {
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    stopped_ = true;
    listener_->stop();
    std::map<connection*, client> gone;
    // The map is emptied before any link is closed. If a close leads to onClosed(), it finds no
    // entry, and the loop's iterators stay valid.
    gone.swap(clients_);
    for (auto& [raw, c] : gone) {
      c.link->close();
    }
    closed.set_value();
  });
  closed.get_future().wait();
  if (watch_) {
    // Also runs the session's queue through: no label set of ours is left there.
    watch_->stop();
  }
}

// Null when there is no device or listen() has not created the watch yet; callers must check.
const router_device* provider::served() const {
  return device_ == 0 || !watch_ ? nullptr : watch_->device(device_);
}

// The pointer serves only as a key here, so it may be that of a connection already gone; the
// result is then null.
provider::client* provider::find(connection* link) {
  const auto found = clients_.find(link);
  return found == clients_.end() ? nullptr : &found->second;
}

// For completions that arrive later: ids come from a running counter, whereas a connection's
// address can be reused by a newer one. The result is null once the client has left.
provider::client* provider::byId(std::uint64_t id) {
  for (auto& [raw, c] : clients_) {
    if (c.id == id) {
      return &c;
    }
  }
  return nullptr;
}

void provider::warn(const std::string& text) {
  (void)session_.post([text](host_session& s) {
    s.host().warn("videohub", text);
    s.touch();
  });
}

void provider::onAccepted(asio::ip::tcp::socket socket) {
  if (clients_.size() >= bounds_.maxClients) {
    std::error_code ignored;
    // Read before close(), since a closed socket can no longer name its peer. If it cannot be
    // read, the warning shows "?".
    const auto who = socket.remote_endpoint(ignored);
    socket.close(ignored);
    warn("Videohub client " + (ignored ? std::string("?") : who.address().to_string()) +
         " refused: " + std::to_string(bounds_.maxClients) + " are connected");
    return;
  }
  auto link = std::make_shared<connection>(std::move(socket), bounds_.link);
  // The handlers keep a plain pointer as key: a shared_ptr inside the link's own handlers would
  // keep the link alive through itself.
  connection* raw = link.get();
  std::weak_ptr<provider> weak = shared_from_this();
  link->setHandlers(connection::handlers{[weak, raw](const videohub::block& b) {
                                           if (auto p = weak.lock()) {
                                             p->onBlock(raw, b);
                                           }
                                         },
                                         [weak, raw](const std::string& why) {
                                           if (auto p = weak.lock()) {
                                             // A block it sent that we cannot read: refused,
                                             // and the client reads on.
                                             if (client* who = p->find(raw)) {
                                               (void)why;
                                               p->answer(*who, false);
                                             }
                                           }
                                         },
                                         [weak, raw](const std::string& why) {
                                           if (auto p = weak.lock()) {
                                             p->onClosed(raw, why);
                                           }
                                         }});
  // Registered before start(), because the handlers look the client up by its link and ignore one
  // they cannot find.
  client& c = clients_[raw];
  c.link = link;
  c.id = nextId_++;
  link->start();
  link->send(dump(c));
}

void provider::onClosed(connection* from, const std::string& why) {
  const auto found = clients_.find(from);
  if (found == clients_.end()) {
    return;
  }
  // Copied out first, since erase() destroys the entry they are read from.
  const std::uint64_t id = found->second.id;
  const std::string peer = found->second.link->peer();
  clients_.erase(found);
  // A client that went away by itself is no news; one dropped for its conduct is.
  if (why.rfind("the peer does not read", 0) == 0) {
    warn("Videohub client " + peer + " dropped: " + why);
  }
  // Done after the erase, so the update about freed outputs goes only to clients that remain.
  releaseLocks(id);
}

// The device block goes before the tables, so a client knows the sizes when their lines arrive.
// The text is made for one client, because lock states depend on who reads them.
std::string provider::dump(const client& who) const {
  std::string out = videohub::encodePreamble(kVersion);
  for (videohub::kind k :
       {videohub::kind::device, videohub::kind::input_labels, videohub::kind::output_labels,
        videohub::kind::output_locks, videohub::kind::output_routing}) {
    out += table(k, who);
  }
  return out;
}

// The same lock reads differently to each client. If client 7 holds output 3, client 7 is sent O
// and the others L; an output without an entry in locks_ is U.
std::string provider::locksFor(const client& who, const std::vector<int>& outputs) const {
  std::vector<videohub::lock_line> lines;
  lines.reserve(outputs.size());
  for (int o : outputs) {
    const auto at = locks_.find(o);
    lines.push_back({o, at == locks_.end() ? 'U' : at->second == who.id ? 'O' : 'L'});
  }
  return videohub::encodeLocks(lines);
}

std::string provider::table(videohub::kind which, const client& who) const {
  const router_device* d = served();
  // Stands in when there is no device: the dump then reports the device as not present, followed
  // by empty tables.
  static const router_device none;
  const router_device& r = d != nullptr ? *d : none;
  switch (which) {
    case videohub::kind::preamble:
      return videohub::encodePreamble(kVersion);
    case videohub::kind::device: {
      videohub::device_info info;
      info.present = d != nullptr;
      info.model = "panelhost simulated router";
      info.friendlyName = r.name;
      info.uniqueId = "panelhost-" + std::to_string(r.device);
      info.inputs = r.sources;
      info.outputs = r.destinations;
      return videohub::encodeDevice(info);
    }
    case videohub::kind::input_labels:
      return videohub::encodeLabels(which, labelsOf(r.sourceNames));
    case videohub::kind::output_labels:
      return videohub::encodeLabels(which, labelsOf(r.destinationNames));
    case videohub::kind::output_locks: {
      std::vector<int> all;
      for (int o = 0; o < r.destinations; ++o) {
        all.push_back(o);
      }
      return locksFor(who, all);
    }
    case videohub::kind::output_routing: {
      // A destination that carries nothing has no line: the protocol has no word for it.
      std::vector<videohub::route_line> lines;
      for (std::size_t o = 0; o < r.crosspoints.size(); ++o) {
        // Crosspoints hold 1-based sources: a 5 at position 2 becomes output 2, input 4.
        if (r.crosspoints[o] > 0) {
          lines.push_back({static_cast<int>(o), r.crosspoints[o] - 1});
        }
      }
      return videohub::encodeRouting(lines);
    }
    default:
      return std::string();
  }
}

// Ends the handling of a block. The order matters: the verdict first, then the updates held back
// meanwhile, and only then release(), so that the client's next block is answered behind them.
void provider::answer(client& who, bool ack) {
  who.busy = false;
  who.link->send(ack ? videohub::encodeAck() : videohub::encodeNak());
  if (!who.deferred.empty()) {
    who.link->send(who.deferred);
    who.deferred.clear();
  }
  who.link->release();
}

void provider::sendTo(client& who, const std::string& bytes) {
  if (!who.busy) {
    who.link->send(bytes);
  } else if (who.deferred.size() + bytes.size() <= bounds_.link.maxQueuedBytes) {
    who.deferred += bytes;
  } else {
    who.link->fail("the peer does not read what is sent to it (more than " +
                   std::to_string(bounds_.link.maxQueuedBytes) + " bytes waiting)");
  }
}

void provider::toEveryone(const std::string& bytes) {
  for (auto& [raw, c] : clients_) {
    sendTo(c, bytes);
  }
}

void provider::onBlock(connection* from, const videohub::block& b) {
  client* who = find(from);
  if (who == nullptr) {
    return;
  }
  // One block at a time: the next waits in the client's socket until this one is answered.
  who->busy = true;
  // Each path from here must lead to answer() or release(), at once or from a later completion;
  // otherwise this client is not read again.
  who->link->hold();
  const router_device* d = served();
  const videohub::kind k = videohub::kindOf(b);
  // Handled before the check for a device, so a client's keep-alive works even when there is
  // nothing to serve.
  if (k == videohub::kind::ping) {
    answer(*who, true);
    return;
  }
  if (k == videohub::kind::ack || k == videohub::kind::nak) {
    // An answer is not answered: two peers that answer everything would never stop.
    who->busy = false;
    who->link->release();
    return;
  }
  if (k == videohub::kind::unknown || d == nullptr) {
    answer(*who, false);
    return;
  }
  if (b.lines.empty()) {
    // The header alone asks for that table.
    answer(*who, true);
    who->link->send(table(k, *who));
    return;
  }
  switch (k) {
    case videohub::kind::output_routing: {
      const auto body = videohub::readRouting(b, d->destinations, d->sources);
      if (body.bad > 0) {
        answer(*who, false);
        return;
      }
      // All lines are checked against the locks before any route is posted.
      for (const videohub::route_line& r : body.entries) {
        const auto at = locks_.find(r.output);
        if (at != locks_.end() && at->second != who->id) {
          answer(*who, false);  // an output locked by another: nothing of the block is made
          return;
        }
      }
      route(*who, body.entries);
      return;
    }
    case videohub::kind::input_labels:
    case videohub::kind::output_labels: {
      const auto body = videohub::readLabels(
          b, k == videohub::kind::input_labels ? d->sources : d->destinations, bounds_.link.blocks);
      if (body.bad > 0) {
        answer(*who, false);
        return;
      }
      label(*who, k == videohub::kind::input_labels ? 0 : 1, body.entries);
      return;
    }
    case videohub::kind::output_locks: {
      const auto body = videohub::readLocks(b, d->destinations);
      // lock() runs before answer() does, while the client is still busy. Its own lock update is
      // therefore held back and follows the ACK. With a bad line in the block, lock() is not
      // called.
      answer(*who, body.bad == 0 && lock(*who, body.entries));
      return;
    }
    default:
      answer(*who, false);  // the preamble or the device: not for a client to set
      return;
  }
}

// One answer covers the whole block. With three lines, left goes 3, 2, 1, 0, and the last outcome
// sends the answer; a single refusal among them turns it into a NAK. Lines that succeeded are not
// taken back then.
void provider::route(client& who, const std::vector<videohub::route_line>& lines) {
  // Every line posted at once; the ACK (or a NAK when any was refused) once all are done.
  struct tally {
    std::size_t left = 0;
    bool ok = true;
  };
  auto count = std::make_shared<tally>();
  // Set to the full number before the loop, because finish can run inside it: with two lines and
  // the first refused at once, left drops to 1 and not to 0.
  count->left = lines.size();
  std::weak_ptr<provider> weak = shared_from_this();
  const std::uint64_t id = who.id;
  const auto finish = [weak, id, count](const route_outcome& outcome) {
    count->ok = count->ok && outcome.ok;
    if (--count->left > 0) {
      return;
    }
    if (auto self = weak.lock()) {
      if (client* c = self->byId(id)) {
        self->answer(*c, count->ok);
      }
    }
  };
  for (const videohub::route_line& r : lines) {
    std::string refusal;
    // A line turned down at once is counted here, so that left still reaches 0 and the client gets
    // its answer.
    if (!watch_->route(who.id, device_, r.output + 1, r.input + 1, finish, refusal)) {
      route_outcome refused;
      refused.refusal = refusal;
      finish(refused);
    }
  }
}

// Goes to the session and back: the first closure sets the names there, the second brings the
// result to io_, where clients_ may be used. Both share ok, which starts as false. The length of
// all texts is passed along as the size of the post.
void provider::label(client& who, int database, const std::vector<videohub::label_line>& lines) {
  std::weak_ptr<provider> weak = shared_from_this();
  const std::uint64_t id = who.id;
  auto ok = std::make_shared<bool>(false);
  std::size_t bytes = 0;
  for (const videohub::label_line& l : lines) {
    bytes += l.text.size();
  }
  const int device = device_;
  session_.post(
      [device, database, lines, ok](host_session& s) {
        bool all = true;
        std::string error;
        for (const videohub::label_line& l : lines) {
          // setName() stands before && so that it is called for each line, even after one has
          // failed. A NAK can therefore follow a block of which some names were set.
          all = s.host().setName(device, database, l.index + 1, l.text, error) && all;
        }
        *ok = all;
        s.touch();
      },
      [weak, id, ok]() {
        if (auto self = weak.lock()) {
          asio::post(self->io_, [weak, id, ok]() {
            // Looked up again, since the provider may have stopped or the client left while this
            // was queued.
            auto p = weak.lock();
            if (!p || p->stopped_) {
              return;
            }
            if (client* c = p->byId(id)) {
              p->answer(*c, *ok);
            }
          });
        }
      },
      live_session::producer::service, bytes);
}

// Takes O to lock, U to unlock and F to force free. L is refused because it describes another
// client's lock, which nobody can ask for. On an output held by someone else only F passes.
bool provider::lock(client& who, const std::vector<videohub::lock_line>& lines) {
  // Checked whole first: a block that cannot be carried out in full changes nothing.
  for (const videohub::lock_line& l : lines) {
    const auto at = locks_.find(l.output);
    const bool other = at != locks_.end() && at->second != who.id;
    if (l.state == 'L' || (other && (l.state == 'O' || l.state == 'U'))) {
      return false;
    }
  }
  std::vector<int> changed;
  for (const videohub::lock_line& l : lines) {
    const auto at = locks_.find(l.output);
    // Locking an output the client already holds, or freeing one that is free, succeeds but is
    // left out of changed, so nobody is told.
    if (l.state == 'O') {
      if (at == locks_.end()) {
        locks_[l.output] = who.id;
        changed.push_back(l.output);
      }
    } else if (at != locks_.end()) {  // U of its own, or F of anyone's
      locks_.erase(at);
      changed.push_back(l.output);
    }
  }
  // Sent behind the ACK that follows (the asker is busy until then).
  for (auto& [raw, c] : clients_) {
    if (!changed.empty()) {
      sendTo(c, locksFor(c, changed));
    }
  }
  return true;
}

// Locks end with the connection that took them. Without this, an output would stay locked by an id
// that never returns, until some client forced it free.
void provider::releaseLocks(std::uint64_t owner) {
  std::vector<int> freed;
  for (auto at = locks_.begin(); at != locks_.end();) {
    if (at->second == owner) {
      freed.push_back(at->first);
      // erase() returns the next entry; the erased iterator must not be advanced.
      at = locks_.erase(at);
    } else {
      ++at;
    }
  }
  if (!freed.empty()) {
    for (auto& [raw, c] : clients_) {
      sendTo(c, locksFor(c, freed));
    }
  }
}

void provider::onChanges(const std::vector<router_change>& changes) {
  if (stopped_) {
    return;
  }
  std::vector<videohub::route_line> routes;
  std::vector<videohub::label_line> inputs, outputs;
  for (const router_change& c : changes) {
    if (c.what == router_change::kind::devices) {
      // Another size, or another device first: every client reads the router anew.
      const std::vector<router_device>& devices = watch_->devices();
      const router_device* first = devices.empty() ? nullptr : &devices.front();
      // The list of devices changed, but the served one is still first and has the same size, so
      // the clients can stay.
      if (first != nullptr && first->device == device_ && first->sources == sources_ &&
          first->destinations == destinations_) {
        continue;
      }
      device_ = first != nullptr ? first->device : 0;
      sources_ = first != nullptr ? first->sources : 0;
      destinations_ = first != nullptr ? first->destinations : 0;
      // Locks are kept by output number, which means nothing on another device or size.
      locks_.clear();
      std::map<connection*, client> gone;
      gone.swap(clients_);
      for (auto& [raw, who] : gone) {
        who.link->close();
      }
      // Whatever else the batch held is dropped: no client is left to hear it, and one that
      // reconnects gets a complete dump.
      return;
    }
    if (c.device != device_) {
      continue;
    }
    // Turned to 0-based for the protocol: source 8 on destination 4 becomes output 3, input 7.
    if (c.what == router_change::kind::crosspoint && c.source > 0) {
      routes.push_back({c.destination - 1, c.source - 1});
    } else if (c.what == router_change::kind::name) {
      (c.database == 0 ? inputs : outputs).push_back({c.index - 1, c.text});
    }
  }
  // Gathered into one string, so a batch reaches each client in one piece, labels before routing.
  std::string bytes;
  if (!inputs.empty()) {
    bytes += videohub::encodeLabels(videohub::kind::input_labels, inputs);
  }
  if (!outputs.empty()) {
    bytes += videohub::encodeLabels(videohub::kind::output_labels, outputs);
  }
  if (!routes.empty()) {
    bytes += videohub::encodeRouting(routes);
  }
  if (!bytes.empty()) {
    toEveryone(bytes);
  }
}

}  // namespace panelhost::videohublink
