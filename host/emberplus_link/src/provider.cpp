#include "provider.h"

#include <future>

#include "panelhost/host_session.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

namespace {

constexpr std::uint32_t kTop = 1;
constexpr std::uint32_t kMatrix = 1;
// Under the matrix rather than beside it: a browser that expands the tree and also follows
// the matrix's label path (as node-emberplus's expandAsync() does) then reads each label once,
// not twice.
constexpr std::uint32_t kLabels = 1;
constexpr std::uint32_t kTargets = 1;
constexpr std::uint32_t kSources = 2;
// Renamed labels told in one message at most, so that a router renamed whole costs a few
// messages of a consumer's send queue, not one past its bounds.
constexpr std::size_t kRenamesPerMessage = 1024;

glow::element node(std::int32_t number, const std::string& identifier,
                   const std::string& description = std::string()) {
  glow::element e;
  e.kind = glow::element_kind::node;
  e.number = number;
  e.node = glow::node_contents{};
  e.node->identifier = identifier;
  if (!description.empty()) {
    e.node->description = description;
  }
  e.node->isOnline = true;
  return e;
}

// Gives an element its whole path, so that it can stand at the top of a message and still be
// placed in the tree. The element is taken by value, so the caller's own is unchanged.
glow::element qualified(glow::element e, const glow::path& where) {
  e.qualified = true;
  e.path = where;
  return e;
}

// One name as a read-only text parameter. Its identifier comes from the number, for example "t-0",
// so it stays the same when the name changes.
glow::element label(std::int32_t number, const std::string& prefix, const std::string& text) {
  glow::element p;
  p.kind = glow::element_kind::parameter;
  p.number = number;
  p.parameter = glow::parameter_contents{};
  p.parameter->identifier = prefix + "-" + std::to_string(number);
  p.parameter->value = text;
  p.parameter->access = glow::parameter_access::read;
  p.parameter->type = glow::parameter_type::string;
  return p;
}

// Identifiers for the device nodes, siblings all. A device whose name made valid is no other
// device's keeps it. The devices that share one are told apart by their numbers, which do not
// change: each gets "_D" after it, and again as long as that is some device's identifier
// already ("a/b" of device 4 beside a device named "a_b_4" becomes "a_b_4_4"). Every name made
// valid is reserved first, so the outcome depends only on the devices and their names.
std::map<int, std::string> nameNodes(const std::vector<router_device>& devices) {
  std::map<int, std::string> identifiers;
  std::map<std::string, int> uses;
  for (const router_device& d : devices) {
    ++uses[identifiers[d.device] = glow::identifierFor(d.name)];
  }
  std::set<std::string> taken;
  for (const auto& [identifier, count] : uses) {
    taken.insert(identifier);
  }
  for (const router_device& d : devices) {
    std::string& identifier = identifiers[d.device];
    if (uses[identifier] < 2) {
      continue;
    }
    const std::string suffix = "_" + std::to_string(d.device);
    do {
      identifier += suffix;
    } while (taken.count(identifier) != 0);
    taken.insert(identifier);
  }
  return identifiers;
}

}  // namespace

provider::provider(asio::io_context& io, live_session& session, provider_limits bounds)
    : io_(io),
      session_(session),
      bounds_(bounds),
      listener_(link_listener::make(io)),
      watch_(router_watch::make(io, session, router_watch::limits{bounds.maxRequestsInFlight})) {}

bool provider::listen(const std::string& address, std::uint16_t port, std::string& error) {
  if (!listener_->open(address, port, error)) {
    return false;
  }
  port_ = listener_->port();

  std::weak_ptr<provider> weak = shared_from_this();
  watch_->start([weak](const std::vector<router_change>& changes) {
    if (auto self = weak.lock()) {
      self->onChanges(changes);
    }
  });
  watching_ = true;
  identifiers_ = nameNodes(watch_->devices());
  asio::post(io_, [self = shared_from_this()]() {
    self->listener_->start(
        [self](asio::ip::tcp::socket socket) { self->onAccepted(std::move(socket)); });
  });
  return true;
}

void provider::stop() {
  // The network side first, so that it posts nothing more to the session; then the watch
  // stops hearing of the session and runs through what is queued there for it.
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    stopped_ = true;
    listener_->stop();
    std::map<connection*, consumer> gone;
    gone.swap(consumers_);
    for (auto& [raw, c] : gone) {
      c.link->close();
    }
    closed.set_value();
  });
  closed.get_future().wait();
  if (watching_) {
    watch_->stop();
    watching_ = false;
  }
}

void provider::refused(consumer& who, const std::string& why) {
  if (!who.warnedRefused) {
    who.warnedRefused = true;
    warn("Ember+ consumer " + who.link->peer() + ": connection requests refused, " + why);
  }
}

const std::string& provider::identifier(const router_device& d) const {
  static const std::string none;
  const auto found = identifiers_.find(d.device);
  return found != identifiers_.end() ? found->second : none;
}

void provider::warn(const std::string& text) {
  // A session too busy to take a warning has more pressing work: it is dropped.
  (void)session_.post([text](host_session& s) {
    s.host().warn("emberplus", text);
    s.touch();
  });
}

// The pointer serves as a key for the lookup. If the consumer has gone meanwhile, nothing is told.
void provider::discarded(connection* link, std::size_t bytes) {
  consumer* who = find(link);
  if (who == nullptr) {
    return;
  }
  warn("Ember+ consumer " + who->link->peer() + ": " + std::to_string(bytes) +
       " bytes of S101 frames cut short by a new frame dropped so far");
}

// The result stays valid while other entries come and go, but not once its own is erased. Look it
// up again after a send, which may close the link.
provider::consumer* provider::find(connection* link) {
  auto found = consumers_.find(link);
  return found == consumers_.end() ? nullptr : &found->second;
}

void provider::makeRoom() {
  // Silent peers hold slots too, and a burst of newcomers must not cost the consumers that
  // talk theirs: a newcomer that has sent nothing goes first (the one there longest: a real
  // consumer speaks at once), then the newest of those that subscribed to nothing, then the
  // newest subscriber. Links closed already, whose entries go once their closing is told,
  // hold none.
  for (;;) {
    std::size_t open = 0;
    auto victim = consumers_.end();
    const auto rank = [](const consumer& c) {
      return !c.talked ? 0 : c.subscribed.empty() && c.labelLists.empty() ? 1 : 2;
    };
    const auto before = [&rank](const consumer& a, const consumer& b) {
      const int ra = rank(a), rb = rank(b);
      if (ra != rb) {
        return ra < rb;
      }
      return ra == 0 ? a.connectedAt < b.connectedAt : a.connectedAt > b.connectedAt;
    };
    for (auto it = consumers_.begin(); it != consumers_.end(); ++it) {
      if (!it->second.link->open()) {
        continue;
      }
      ++open;
      if (victim == consumers_.end() || before(it->second, victim->second)) {
        victim = it;
      }
    }
    if (open < bounds_.maxConsumers || victim == consumers_.end()) {
      return;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - victim->second.connectedAt)
                        .count();
    const int why = rank(victim->second);
    const std::string who = victim->second.link->peer();
    victim->second.link->close();
    consumers_.erase(victim);
    warn("Ember+ consumer " + who + " dropped: " + std::to_string(bounds_.maxConsumers) +
         " are connected and it " +
         (why == 0   ? "had sent nothing in its " + std::to_string(ms) + " ms"
          : why == 1 ? "was the newest of those subscribed to nothing (connected " +
                           std::to_string(ms) + " ms)"
                     : "was the newest subscriber (connected " + std::to_string(ms) + " ms)") +
         ", a new one is served");
  }
}

void provider::onAccepted(asio::ip::tcp::socket socket) {
  makeRoom();
  auto link = std::make_shared<connection>(std::move(socket), bounds_.link);
  connection* raw = link.get();
  std::weak_ptr<connection> weakLink = link;
  std::weak_ptr<provider> weak = shared_from_this();
  link->setHandlers(connection::handlers{[weak, weakLink](const glow::root& message) {
                                           auto p = weak.lock();
                                           auto l = weakLink.lock();
                                           if (p && l) {
                                             p->onMessage(l, message);
                                           }
                                         },
                                         [weak, raw](const std::string& why) {
                                           auto p = weak.lock();
                                           if (!p) {
                                             return;
                                           }
                                           auto found = p->consumers_.find(raw);
                                           if (found == p->consumers_.end()) {
                                             return;
                                           }
                                           const std::string who = found->second.link->peer();
                                           p->consumers_.erase(found);
                                           if (why != "the peer closed the connection") {
                                             p->warn("Ember+ consumer " + who + " dropped: " + why);
                                           }
                                         },
                                         [weak, raw]() {
                                           auto p = weak.lock();
                                           consumer* who = p ? p->find(raw) : nullptr;
                                           if (who != nullptr && !who->backlog.empty() &&
                                               raw->queuedBytes() < p->bounds_.outputMark) {
                                             p->schedule(*who);
                                           }
                                         }});
  link->onDiscarded([weak, raw](std::size_t bytes) {
    if (auto p = weak.lock()) {
      p->discarded(raw, bytes);
    }
  });
  consumer& added = consumers_[raw];
  added.link = link;
  added.client = ++clients_;
  added.connectedAt = std::chrono::steady_clock::now();
  // Keep-alives from us too: a consumer that vanished without a word is dropped.
  link->start();
}

const router_device* provider::byPath(const glow::path& where, std::size_t depth) const {
  if (where.size() < depth || depth < 2 || where[0] != kTop) {
    return nullptr;
  }
  for (const router_device& d : watch_->devices()) {
    if (static_cast<std::uint32_t>(d.device) == where[1]) {
      return &d;
    }
  }
  return nullptr;
}

glow::element provider::matrixElement(const router_device& d, bool withConnections) const {
  glow::element m;
  m.kind = glow::element_kind::matrix;
  m.number = static_cast<std::int32_t>(kMatrix);
  m.matrix = glow::matrix_contents{};
  m.matrix->identifier = "matrix";
  m.matrix->description = d.name;
  m.matrix->type = glow::matrix_type::one_to_n;
  m.matrix->addressingMode = glow::addressing_mode::linear;
  m.matrix->targetCount = d.destinations;
  m.matrix->sourceCount = d.sources;
  m.matrix->labels = std::vector<glow::label>{
      glow::label{{kTop, static_cast<std::uint32_t>(d.device), kMatrix, kLabels}, "names"}};
  if (withConnections) {
    m.connections.emplace();
    for (int t = 0; t < d.destinations; ++t) {
      const int s = d.crosspoints[static_cast<std::size_t>(t)];
      glow::connection c;
      c.target = t;
      c.sources = s >= 1 ? std::vector<std::uint32_t>{static_cast<std::uint32_t>(s - 1)}
                         : std::vector<std::uint32_t>{};
      c.disposition = glow::connection_disposition::tally;
      m.connections->push_back(std::move(c));
    }
  }
  return m;
}

// Turns the nested answer of element() into a flat one. For 1.2 the reply holds 1.2.1 alone. For
// 1.2.1 it holds the matrix with its connections and, beside it, 1.2.1.1.
glow::root provider::directory(const glow::path& where, bool& known) const {
  glow::root out = element(where, known);
  // The root, a single label and a node without children go out as they are. An empty list of
  // names is thus still answered, by its own node.
  if (out.elements.size() != 1 || !out.elements[0].children || out.elements[0].children->empty() ||
      where.empty()) {
    return out;
  }
  // Children go each with its whole path: a consumer that asks each element in turn tells a
  // node's answer from its children's by their paths, and addresses a child of the matrix
  // by its own path too. The matrix itself stays in its answer, a node does not.
  std::vector<glow::element> children = std::move(*out.elements[0].children);
  // The children were moved out above. The reset leaves the matrix, which stays in the answer,
  // without an empty list of them.
  out.elements[0].children.reset();
  if (out.elements[0].kind == glow::element_kind::node) {
    out.elements.clear();
  }
  for (glow::element& child : children) {
    glow::path at = where;
    at.push_back(static_cast<std::uint32_t>(child.number));
    out.elements.push_back(qualified(std::move(child), at));
  }
  return out;
}

glow::root provider::element(const glow::path& where, bool& known) const {
  known = true;
  glow::root out;
  if (where.empty()) {
    out.elements.push_back(node(kTop, "panelhost", "panel host simulator"));
    return out;
  }
  if (where.size() == 1 && where[0] == kTop) {
    glow::element top = qualified(node(kTop, "panelhost", "panel host simulator"), where);
    top.children.emplace();
    for (const router_device& d : watch_->devices()) {
      top.children->push_back(node(d.device, identifier(d), d.name));
    }
    out.elements.push_back(std::move(top));
    return out;
  }
  const router_device* d = byPath(where, 2);
  if (d == nullptr) {
    known = false;
    return out;
  }
  if (where.size() == 2) {
    glow::element dev = qualified(node(d->device, identifier(*d), d->name), where);
    dev.children = std::vector<glow::element>{matrixElement(*d, false)};
    out.elements.push_back(std::move(dev));
    return out;
  }
  if (where[2] != kMatrix) {
    known = false;
    return out;
  }
  if (where.size() == 3) {
    glow::element m = qualified(matrixElement(*d, true), where);
    m.children = std::vector<glow::element>{node(kLabels, "labels")};
    out.elements.push_back(std::move(m));
    return out;
  }
  if (where.size() == 4 && where[3] == kLabels) {
    glow::element labels = qualified(node(kLabels, "labels"), where);
    labels.children =
        std::vector<glow::element>{node(kTargets, "targets"), node(kSources, "sources")};
    out.elements.push_back(std::move(labels));
    return out;
  }
  if (where.size() >= 5 && where[3] == kLabels && (where[4] == kTargets || where[4] == kSources)) {
    const bool targets = where[4] == kTargets;
    const std::vector<std::string>& names = targets ? d->destinationNames : d->sourceNames;
    const char* prefix = targets ? "t" : "s";
    if (where.size() == 5) {
      glow::element list = qualified(
          node(static_cast<std::int32_t>(where[4]), targets ? "targets" : "sources"), where);
      list.children.emplace();
      for (std::size_t i = 0; i < names.size(); ++i) {
        list.children->push_back(label(static_cast<std::int32_t>(i), prefix, names[i]));
      }
      out.elements.push_back(std::move(list));
      return out;
    }
    if (where.size() == 6 && where[5] < names.size()) {
      out.elements.push_back(
          qualified(label(static_cast<std::int32_t>(where[5]), prefix, names[where[5]]), where));
      return out;
    }
  }
  known = false;
  return out;
}

glow::root provider::connectionReport(const router_device& d, const std::vector<int>& targets,
                                      std::int32_t disposition) const {
  glow::element m;
  m.kind = glow::element_kind::matrix;
  m.qualified = true;
  m.path = {kTop, static_cast<std::uint32_t>(d.device), kMatrix};
  m.connections.emplace();
  for (int t : targets) {
    const int s = d.crosspoints[static_cast<std::size_t>(t)];
    glow::connection c;
    c.target = t;
    c.sources = s >= 1 ? std::vector<std::uint32_t>{static_cast<std::uint32_t>(s - 1)}
                       : std::vector<std::uint32_t>{};
    c.disposition = disposition;
    m.connections->push_back(std::move(c));
  }
  glow::root out;
  out.elements.push_back(std::move(m));
  return out;
}

std::vector<int> provider::labelListsAt(const router_device& d, const glow::path& where) const {
  if (where.size() < 4 || where.size() > 6 || where[0] != kTop ||
      where[1] != static_cast<std::uint32_t>(d.device) || where[2] != kMatrix ||
      where[3] != kLabels) {
    return {};
  }
  if (where.size() == 4) {
    return {0, 1};  // the labels node: both lists
  }
  if (where[4] == kTargets) {
    return {1};
  }
  if (where[4] == kSources) {
    return {0};
  }
  return {};
}

void provider::report(const router_device& d, const device_changes& changed) {
  const auto device = static_cast<std::uint32_t>(d.device);
  for (int list : {1, 0}) {
    const std::vector<std::size_t>& renamed = changed.renamed[static_cast<std::size_t>(list)];
    if (renamed.empty()) {
      continue;
    }
    // A send may drop any consumer: the list to tell is taken first.
    std::vector<std::shared_ptr<connection>> told;
    for (auto& [raw, c] : consumers_) {
      if (c.subscribed.count(d.device) != 0 || c.labelLists.count({d.device, list}) != 0) {
        told.push_back(c.link);
      }
    }
    if (told.empty()) {
      continue;
    }
    const std::vector<std::string>& now = list == 1 ? d.destinationNames : d.sourceNames;
    const std::uint32_t node = list == 1 ? kTargets : kSources;
    for (std::size_t from = 0; from < renamed.size(); from += kRenamesPerMessage) {
      glow::root message;
      for (std::size_t k = from; k < renamed.size() && k < from + kRenamesPerMessage; ++k) {
        const std::size_t i = renamed[k];
        glow::element p;
        p.kind = glow::element_kind::parameter;
        p.parameter = glow::parameter_contents{};
        p.parameter->value = now[i];
        message.elements.push_back(qualified(
            std::move(p), {kTop, device, kMatrix, kLabels, node, static_cast<std::uint32_t>(i)}));
      }
      for (const auto& link : told) {
        link->send(message);
      }
    }
  }
  if (changed.targets.empty()) {
    return;
  }
  const glow::root message =
      connectionReport(d, changed.targets, glow::connection_disposition::modified);
  std::vector<std::shared_ptr<connection>> told;
  for (auto& [raw, c] : consumers_) {
    if (c.subscribed.count(d.device) != 0) {
      told.push_back(c.link);
    }
  }
  for (const auto& link : told) {
    link->send(message);
  }
}

void provider::onMessage(const std::shared_ptr<connection>& from, const glow::root& message) {
  consumer* who = find(from.get());
  if (who == nullptr) {
    return;
  }
  who->talked = true;
  glow::forEach(message, [&](const glow::path& where, const glow::element& e) {
    if (e.kind == glow::element_kind::command) {
      const request::kind what =
          e.command == glow::command_number::get_directory ? request::kind::get_directory
          : e.command == glow::command_number::subscribe   ? request::kind::subscribe
                                                           : request::kind::unsubscribe;
      if (e.command == glow::command_number::get_directory ||
          e.command == glow::command_number::subscribe ||
          e.command == glow::command_number::unsubscribe) {
        who->backlog.push_back(
            request{what, where, {}, e.dirFieldMask.value_or(glow::field_flags::all)});
      }
      return;
    }
    if (e.kind == glow::element_kind::matrix && e.connections) {
      for (const glow::connection& c : *e.connections) {
        who->backlog.push_back(request{request::kind::connection, where, c});
      }
    }
  });
  if (!who->backlog.empty()) {
    // Nothing more is read of it until these are answered.
    from->hold();
    schedule(*who);
  }
}

void provider::schedule(consumer& who) {
  if (who.turnPosted) {
    return;
  }
  who.turnPosted = true;
  asio::post(io_, [self = shared_from_this(), raw = who.link.get()]() { self->serve(raw); });
}

void provider::serve(connection* raw) {
  consumer* who = find(raw);
  if (who == nullptr || stopped_) {
    return;
  }
  who->turnPosted = false;
  const std::shared_ptr<connection> link = who->link;
  // Each answer is encoded only when what waits for this consumer is below the mark, so a
  // burst costs a few answers, not the whole batch, and one that has gone costs no more.
  for (std::size_t done = 0; done < bounds_.requestsPerTurn && link->open() &&
                             !who->backlog.empty() && link->queuedBytes() < bounds_.outputMark;
       ++done) {
    const request r = std::move(who->backlog.front());
    who->backlog.pop_front();
    answer(link, r);
  }
  if (!link->open()) {
    return;
  }
  if (who->backlog.empty()) {
    link->release();
  } else if (link->queuedBytes() < bounds_.outputMark) {
    schedule(*who);  // its turn is over: the others' come first
  }
  // Else the next write that ends serves it again.
}

void provider::answer(const std::shared_ptr<connection>& from, const request& r) {
  consumer* who = find(from.get());
  if (who == nullptr) {
    return;
  }
  const glow::path& where = r.where;
  const router_device* d = byPath(where, 3);
  const bool isMatrix = d != nullptr && where.size() == 3 && where[2] == kMatrix;
  if (d != nullptr && r.what != request::kind::connection) {
    for (int list : labelListsAt(*d, where)) {
      if (r.what == request::kind::unsubscribe) {
        who->labelLists.erase({d->device, list});
      } else {
        who->labelLists.insert({d->device, list});
      }
    }
  }
  switch (r.what) {
    case request::kind::get_directory: {
      bool known = false;
      glow::root reply;
      if (isMatrix && r.fields == glow::field_flags::connections) {
        // Asked for the connections only: the matrix by its path with them and nothing else.
        glow::element m = qualified(matrixElement(*d, true), where);
        m.matrix.reset();
        reply.elements.push_back(std::move(m));
        known = true;
      } else {
        reply = directory(where, known);
      }
      if (!known) {
        // Nothing there: an element of that path with nothing in it, so the consumer
        // need not wait out its time.
        glow::element empty;
        empty.kind = glow::element_kind::node;
        reply.elements.push_back(qualified(empty, where));
      }
      from->send(reply);
      if (isMatrix) {
        who->subscribed.insert(d->device);
      }
      return;
    }
    case request::kind::subscribe:
      if (isMatrix) {
        who->subscribed.insert(d->device);
      }
      return;
    case request::kind::unsubscribe:
      if (isMatrix) {
        who->subscribed.erase(d->device);
      }
      return;
    case request::kind::connection:
      if (isMatrix) {
        connect(from, *d, r.c);
      }
      return;
  }
}

void provider::connect(const std::shared_ptr<connection>& from, const router_device& d,
                       const glow::connection& c) {
  const bool inRange = c.target >= 0 && c.target < d.destinations;
  const bool oneSource = c.sources && c.sources->size() == 1 &&
                         (*c.sources)[0] < static_cast<std::uint32_t>(d.sources);
  const bool disconnect = c.operation && *c.operation == glow::connection_operation::disconnect;
  if (!inRange) {
    // No such target: there is no state to report.
    warn("Ember+ consumer " + from->peer() + ": connection to target " + std::to_string(c.target) +
         " ignored, the matrix of device " + std::to_string(d.device) + " has targets 0 to " +
         std::to_string(d.destinations - 1));
    return;
  }
  if (!oneSource || disconnect) {
    // A one-to-N matrix always has one source on each target: report what is there.
    from->send(connectionReport(d, {c.target}, glow::connection_disposition::tally));
    return;
  }
  consumer* who = find(from.get());
  if (who == nullptr) {
    return;
  }
  const int device = d.device;
  const int destination = c.target + 1;
  std::weak_ptr<connection> requester = from;
  std::weak_ptr<provider> weak = shared_from_this();
  std::string refusal;
  const bool posted = watch_->route(
      who->client, device, destination, static_cast<int>((*c.sources)[0]) + 1,
      [weak, requester, device, destination](const route_outcome& outcome) {
        auto self = weak.lock();
        auto link = requester.lock();
        if (!self || !link || self->stopped_) {
          return;
        }
        consumer* asker = self->find(link.get());
        if (asker == nullptr) {
          return;
        }
        if (!outcome.ran) {
          self->refused(*asker, outcome.refusal);
          return;
        }
        // A subscriber hears of a change from the state; the one who asked hears once
        // either way.
        if (outcome.changed && asker->subscribed.count(device) != 0) {
          return;
        }
        // Nothing changed (the source it had, or a route refused): its state as it is.
        const std::int32_t disposition = outcome.changed ? glow::connection_disposition::modified
                                                         : glow::connection_disposition::tally;
        if (const router_device* m = self->watch_->device(device)) {
          link->send(self->connectionReport(*m, {destination - 1}, disposition));
        }
      },
      refusal);
  if (!posted) {
    refused(*who, refusal);
  }
}

void provider::onChanges(const std::vector<router_change>& changes) {
  if (stopped_) {
    return;
  }
  // The changes come by device: each device's are told together once its last is read.
  const router_device* at = nullptr;
  device_changes changed;
  const auto flush = [&]() {
    if (at != nullptr) {
      report(*at, changed);
    }
    at = nullptr;
    changed = device_changes{};
  };
  for (const router_change& c : changes) {
    if (c.what == router_change::kind::devices) {
      // Devices came, went or changed shape: their nodes are named again, and nothing more
      // is told (a consumer sees the new tree as it reads it).
      flush();
      identifiers_ = nameNodes(watch_->devices());
      continue;
    }
    if (at == nullptr || at->device != c.device) {
      flush();
      at = watch_->device(c.device);
      if (at == nullptr) {
        continue;
      }
    }
    if (c.what == router_change::kind::crosspoint) {
      changed.targets.push_back(c.destination - 1);
    } else {
      changed.renamed[c.database == 1 ? 1u : 0u].push_back(static_cast<std::size_t>(c.index - 1));
    }
  }
  flush();
}

}  // namespace panelhost::emberlink
