#include "consumer.h"

#include "panelhost/host_session.h"
#include "panelhost/text_rules.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

namespace {

bool startsWith(const glow::path& p, const glow::path& prefix) {
  return p.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), p.begin());
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos)
      break;
    from = at + 1;
  }
  return out;
}

// Per element kept, besides its texts: the map's node and its path.
constexpr std::size_t kElementCost = 64;

std::size_t costOf(const glow::path& p) {
  return kElementCost + p.size() * sizeof(std::uint32_t);
}

connection_limits linkLimits() {
  connection_limits l;
  l.keepAliveAfter = consumer::kKeepAlive;
  l.answerTime = consumer::kAnswerTime;
  l.frames.maxMessage = 8u * 1024 * 1024;
  l.messages.maxElements = consumer::kMaxElements;
  l.messages.maxText = consumer::kMaxText;
  return l;
}

// The bytes of names that work for the session carries, for its queue's bound.
template <typename Key>
std::size_t textBytes(const std::map<Key, std::string>& names) {
  std::size_t bytes = 0;
  for (const auto& entry : names)
    bytes += entry.second.size();
  return bytes;
}

}  // namespace

consumer::consumer(asio::io_context& io, live_session& session, const device_config& device)
    : io_(io),
      session_(session),
      device_(device.device),
      sources_(device.sources),
      destinations_(device.destinations),
      source_(*device.emberplus),
      resolver_(io),
      timer_(io) {}

std::string consumer::where() const {
  return source_.address + " matrix " + source_.matrix;
}

bool consumer::start(std::string& error) {
  if (!splitAddress(source_.address, host_, port_)) {
    error = "device " + std::to_string(device_) + ": \"" + source_.address +
            "\" is not an address of the form host:port";
    return false;
  }
  // "0.1.0" is a numeric path; anything else names identifiers, separated by '/' (or by
  // '.' when there is no '/').
  const std::string& m = source_.matrix;
  const bool numeric = m.find_first_not_of("0123456789.") == std::string::npos;
  const std::vector<std::string> parts =
      split(m, numeric || m.find('/') == std::string::npos ? '.' : '/');
  for (const std::string& part : parts) {
    if (part.empty() || steps_.size() >= 32) {
      error = "device " + std::to_string(device_) + ": \"" + m + "\" is not a matrix path";
      return false;
    }
    step s;
    s.numeric = numeric;
    if (numeric) {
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

  std::weak_ptr<consumer> weak = shared_from_this();
  const int device = device_;
  const std::string target = where();
  // The request runs inside hostCommand on the module thread: it only hands the route to
  // the network thread.
  simulated_host::route_request request = [weak, target](int source, int destination,
                                                         std::string& refusal) {
    auto self = weak.lock();
    if (!self || !self->live_) {
      refusal = "the Ember+ link to " + target + " is not live; nothing was routed";
      return false;
    }
    if (self->routesWaiting_.fetch_add(1) >= kMaxRoutesWaiting) {
      --self->routesWaiting_;
      refusal = "the Ember+ link to " + target + " has " + std::to_string(kMaxRoutesWaiting) +
                " routes waiting to be sent; nothing was routed";
      return false;
    }
    asio::post(self->io_, [self, source, destination]() {
      --self->routesWaiting_;
      self->requestRoute(source, destination);
    });
    return true;
  };
  const bool taken = session_.post([device, request, target](host_session& s) {
    s.host().setRouteRequest(device, request);
    s.host().setLink(device, "connecting", target);
    s.touch();
  });
  if (!taken) {
    error = "device " + std::to_string(device_) + ": the session takes no more work";
    return false;
  }
  asio::post(io_, [self = shared_from_this()]() { self->connectNow(); });
  return true;
}

void consumer::waitFirstOutcome(std::chrono::milliseconds limit) {
  first_.get_future().wait_for(limit);
}

void consumer::firstOutcome() {
  if (!firstSet_.exchange(true))
    first_.set_value();
}

void consumer::stop() {
  std::promise<void> closed;
  asio::post(io_, [this, &closed]() {
    stopped_ = true;
    live_ = false;
    timer_.cancel();
    resolver_.cancel();
    if (link_)
      link_->close();
    link_.reset();
    closed.set_value();
  });
  closed.get_future().wait();
  std::promise<void> removed;
  const int device = device_;
  session_.post([device](host_session& s) { s.host().setRouteRequest(device, nullptr); },
                [&removed]() { removed.set_value(); });
  removed.get_future().wait();
}

void consumer::connectNow() {
  if (stopped_)
    return;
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
  timer_.expires_after(kAnswerTime);
  timer_.async_wait([self](const std::error_code& error) {
    if (!error && !self->stopped_ && self->phase_ == phase::connecting) {
      self->resolver_.cancel();
      self->fail("no connection within " + std::to_string(kAnswerTime.count()) + " ms");
    }
  });
  resolver_.async_resolve(
      host_, std::to_string(port_),
      [self](const std::error_code& error, asio::ip::tcp::resolver::results_type results) {
        if (self->stopped_ || self->phase_ != phase::connecting)
          return;
        if (error) {
          self->fail("cannot resolve " + self->host_ + ": " + error.message());
          return;
        }
        auto socket = std::make_shared<asio::ip::tcp::socket>(self->io_);
        asio::async_connect(
            *socket, results,
            [self, socket](const std::error_code& e, const asio::ip::tcp::endpoint&) {
              if (self->stopped_ || self->phase_ != phase::connecting)
                return;
              if (e) {
                self->fail("cannot connect: " + e.message());
                return;
              }
              self->onConnected(std::move(*socket));
            });
      });
}

void consumer::onConnected(asio::ip::tcp::socket socket) {
  std::weak_ptr<consumer> weak = shared_from_this();
  link_ = std::make_shared<connection>(std::move(socket), linkLimits());
  const connection* raw = link_.get();
  // A link given up already (and perhaps replaced) says nothing more.
  link_->setHandlers(connection::handlers{[weak, raw](const glow::root& message) {
                                            auto self = weak.lock();
                                            if (self && self->link_.get() == raw)
                                              self->onMessage(message);
                                          },
                                          [weak, raw](const std::string& why) {
                                            auto self = weak.lock();
                                            if (self && self->link_.get() == raw)
                                              self->fail(why);
                                          }});
  link_->start();
  phase_ = phase::walking;
  ask({}, glow::element_kind::node);
}

void consumer::ask(const glow::path& at, glow::element_kind kind) {
  awaited_ = at;
  answered_ = false;
  link_->send(glow::commandAt(at, kind, glow::command_number::get_directory));
  if (kind == glow::element_kind::matrix)
    link_->send(glow::commandAt(at, kind, glow::command_number::subscribe));
  timer_.expires_after(kAnswerTime);
  const std::string what = at.empty() ? std::string("the root") : glow::toString(at);
  timer_.async_wait([self = shared_from_this(), what, p = phase_](const std::error_code& error) {
    if (!error && !self->stopped_ && self->phase_ == p && p != phase::live)
      self->fail("no answer to GetDirectory on " + what + " within " +
                 std::to_string(kAnswerTime.count()) + " ms");
  });
}

std::optional<glow::path> consumer::childOf(const glow::path& parent, const step& wanted) const {
  for (const auto& [p, e] : known_) {
    if (p.size() != parent.size() + 1 || !startsWith(p, parent))
      continue;
    if (wanted.numeric ? p.back() == wanted.number : e.identifier == wanted.identifier)
      return p;
  }
  return std::nullopt;
}

void consumer::onMessage(const glow::root& message) {
  if (stopped_)
    return;
  std::string fault;
  std::vector<std::pair<int, int>> reported;         // target, source + 1
  std::vector<std::pair<int, std::string>> renamed;  // database, index; then the name
  std::vector<std::tuple<int, int, std::string>> names;
  glow::forEach(message, [&](const glow::path& p, const glow::element& e) {
    if (!fault.empty() || e.kind == glow::element_kind::command)
      return;
    if (!keep(p, e, fault))
      return;
    if (p == awaited_ || (p.size() == awaited_.size() + 1 && startsWith(p, awaited_)))
      answered_ = true;
    if (!matrixPath_.empty() && p == matrixPath_) {
      if (e.kind != glow::element_kind::matrix) {
        fault = glow::toString(p) + " is not a matrix";
        return;
      }
      if (e.matrix) {
        const glow::matrix_contents& c = *e.matrix;
        if (c.targetCount && c.sourceCount) {
          if (*c.targetCount != destinations_ || *c.sourceCount != sources_) {
            fault = "the matrix " + glow::toString(p) + " has " + std::to_string(*c.targetCount) +
                    " targets and " + std::to_string(*c.sourceCount) + " sources, but device " +
                    std::to_string(device_) + " is configured with " +
                    std::to_string(destinations_) + " destinations and " +
                    std::to_string(sources_) + " sources";
            return;
          }
          haveContents_ = true;
        }
        if (c.labels && !c.labels->empty() && !labelBase_)
          labelBase_ = (*c.labels)[0].basePath;
      }
      if (e.connections) {
        for (const glow::connection& c : *e.connections) {
          if (c.target < 0 || c.target >= destinations_) {
            fault = "a connection on target " + std::to_string(c.target) + ", beyond the " +
                    std::to_string(destinations_) + " targets of " + glow::toString(p);
            return;
          }
          int src = 0;
          if (c.sources && !c.sources->empty()) {
            const std::uint32_t s = (*c.sources)[0];
            if (s >= static_cast<std::uint32_t>(sources_)) {
              fault = "a connection of source " + std::to_string(s) + ", beyond the " +
                      std::to_string(sources_) + " sources of " + glow::toString(p);
              return;
            }
            src = static_cast<int>(s) + 1;
          }
          connections_[static_cast<std::size_t>(c.target)] = src;
          reported.emplace_back(c.target, src);
        }
      }
    }
    if (e.kind == glow::element_kind::parameter && e.parameter && e.parameter->value &&
        p.size() >= 1) {
      const glow::path parent(p.begin(), p.end() - 1);
      const bool isTarget = targetLabels_ && parent == *targetLabels_;
      const bool isSource = sourceLabels_ && parent == *sourceLabels_;
      const std::string* text = std::get_if<std::string>(&*e.parameter->value);
      if ((isTarget || isSource) && text != nullptr) {
        const int index = static_cast<int>(p.back());
        if (index >= 0 && index < (isTarget ? destinations_ : sources_) &&
            keepName(isTarget ? targetNames_ : sourceNames_, index, *text)) {
          names.emplace_back(isTarget ? 1 : 0, index + 1, *text);
        }
        if (!withinBounds(fault))
          return;
      }
    }
  });
  if (!fault.empty()) {
    fail("malformed data from the provider: " + fault);
    return;
  }
  if (phase_ == phase::live && (!reported.empty() || !names.empty())) {
    for (const auto& [target, src] : reported)
      pendingReports_[target] = src;
    for (const auto& [database, index, text] : names)
      pendingNames_[{database, index}] = text;
    flushUpdates();
    return;
  }
  advance();
}

void consumer::flushUpdates() {
  // One update at a time waits for the session; what comes meanwhile is merged into the
  // next (the latest report of a target wins), so a chatty provider cannot flood the queue.
  if (updateWaiting_ || (pendingReports_.empty() && pendingNames_.empty()))
    return;
  std::map<int, int> reports;
  std::map<std::pair<int, int>, std::string> names;
  reports.swap(pendingReports_);
  names.swap(pendingNames_);
  updateWaiting_ = true;
  const int device = device_;
  std::weak_ptr<consumer> weak = shared_from_this();
  const bool taken = session_.post(
      [device, reports, names](host_session& s) {
        std::string ignored;
        for (const auto& [at, text] : names)
          s.host().setName(device, at.first, at.second, text, ignored);
        for (const auto& [target, src] : reports)
          s.reported(device, target + 1, src, ignored);
        s.touch();
      },
      [weak]() {
        if (auto self = weak.lock()) {
          asio::post(self->io_, [self]() {
            self->updateWaiting_ = false;
            self->flushUpdates();
          });
        }
      },
      live_session::producer::service, textBytes(names));
  // Read again once back: the host would not know of these otherwise.
  if (!taken)
    fail("the session took no more work; the matrix is read again");
}

bool consumer::keep(const glow::path& p, const glow::element& e, std::string& fault) {
  const auto [at, added] = known_.try_emplace(p);
  known_element& k = at->second;
  if (added)
    treeBytes_ += costOf(p);
  k.kind = e.kind;
  const std::optional<std::string>* id = e.node        ? &e.node->identifier
                                         : e.parameter ? &e.parameter->identifier
                                         : e.matrix    ? &e.matrix->identifier
                                                       : nullptr;
  if (id != nullptr && id->has_value()) {
    treeBytes_ -= k.identifier.size();
    k.identifier = **id;
    treeBytes_ += k.identifier.size();
  }
  return withinBounds(fault);
}

bool consumer::withinBounds(std::string& fault) const {
  if (known_.size() > kMaxElements) {
    fault = "the provider's tree is larger than " + std::to_string(kMaxElements) + " elements";
  } else if (treeBytes_ > kMaxTreeBytes) {
    fault = "the provider's tree holds more than " + std::to_string(kMaxTreeBytes) + " bytes";
  }
  return fault.empty();
}

bool consumer::keepName(std::map<int, std::string>& names, int index, const std::string& text) {
  // The names of the router files' rule: one with a control character would break the command
  // texts it goes into.
  if (detail::hasControlCharacter(text)) {
    if (!warnedName_) {
      warnedName_ = true;
      const int device = device_;
      const std::string what = "device " + std::to_string(device) + ": the label " +
                               std::to_string(index) + " " + detail::inQuotes(text) + " of " +
                               where() +
                               " was refused (and any more of its kind on this link): a name " +
                               "may hold no control character";
      (void)session_.post([what](host_session& s) {
        s.host().warn("emberplus", what);
        s.touch();
      });
    }
    return false;
  }
  std::string& kept = names[index];
  treeBytes_ = treeBytes_ - kept.size() + text.size();
  kept = text;
  return true;
}

void consumer::advance() {
  if (stopped_ || !answered_)
    return;
  switch (phase_) {
    case phase::walking: {
      const std::optional<glow::path> next = childOf(current_, steps_[step_]);
      const std::string wanted = steps_[step_].numeric ? std::to_string(steps_[step_].number)
                                                       : "\"" + steps_[step_].identifier + "\"";
      if (!next) {
        fail("the provider has no element " + wanted + " under " +
             (current_.empty() ? std::string("the root") : glow::toString(current_)) +
             ": no matrix " + source_.matrix);
        return;
      }
      const known_element& k = known_[*next];
      if (step_ + 1 == steps_.size()) {
        if (k.kind != glow::element_kind::matrix) {
          fail(glow::toString(*next) + " is not a matrix: no matrix " + source_.matrix);
          return;
        }
        matrixPath_ = *next;
        phase_ = phase::matrix;
        ask(matrixPath_, glow::element_kind::matrix);
        return;
      }
      if (k.kind != glow::element_kind::node) {
        fail(glow::toString(*next) + " is not a node: no matrix " + source_.matrix);
        return;
      }
      current_ = *next;
      ++step_;
      ask(current_, glow::element_kind::node);
      return;
    }
    case phase::matrix:
      if (!haveContents_) {
        return;
      }
      if (labelBase_) {
        phase_ = phase::labels;
        ask(*labelBase_, glow::element_kind::node);
        return;
      }
      goLive();
      return;
    case phase::labels: {
      if (!targetLabels_ && !sourceLabels_) {
        // The label node's children: "targets" and "sources" (or numbers 1 and 2).
        for (const auto& [p, e] : known_) {
          if (p.size() != labelBase_->size() + 1 || !startsWith(p, *labelBase_))
            continue;
          if (e.identifier == "targets" || (e.identifier.empty() && p.back() == 1))
            targetLabels_ = p;
          if (e.identifier == "sources" || (e.identifier.empty() && p.back() == 2))
            sourceLabels_ = p;
        }
        if (!targetLabels_ && !sourceLabels_) {
          goLive();
          return;
        }
        labelDirsOpen_ = (targetLabels_ ? 1 : 0) + (sourceLabels_ ? 1 : 0);
        ask(targetLabels_ ? *targetLabels_ : *sourceLabels_, glow::element_kind::node);
        return;
      }
      if (--labelDirsOpen_ > 0 && sourceLabels_ && awaited_ != *sourceLabels_) {
        ask(*sourceLabels_, glow::element_kind::node);
        return;
      }
      goLive();
      return;
    }
    default:
      return;
  }
}

void consumer::goLive() {
  phase_ = phase::live;
  timer_.cancel();
  live_ = true;
  wasLive_ = true;
  retry_ = kFirstRetry;
  lastFault_.clear();
  const int device = device_;
  const std::vector<int> crosspoints = connections_;
  const std::map<int, std::string> targets = targetNames_;
  const std::map<int, std::string> sources = sourceNames_;
  const std::string target = where();
  std::weak_ptr<consumer> weak = shared_from_this();
  const bool taken = session_.post(
      [device, crosspoints, targets, sources, target](host_session& s) {
        std::string ignored;
        for (const auto& [index, text] : sources)
          s.host().setName(device, 0, index + 1, text, ignored);
        for (const auto& [index, text] : targets)
          s.host().setName(device, 1, index + 1, text, ignored);
        s.host().setLink(device, "live", target);
        s.host().note("Ember+ link of device " + std::to_string(device) + " to " + target +
                      ": live");
        // What changed while we did not hear of it is reported as revertives.
        const device_config* d = s.host().routers().byNumber(device);
        for (std::size_t i = 0; d != nullptr && i < crosspoints.size(); ++i) {
          if (crosspoints[i] >= 0 && d->crosspoints[i] != crosspoints[i])
            s.reported(device, static_cast<int>(i) + 1, crosspoints[i], ignored);
        }
        s.touch();
      },
      [weak]() {
        if (auto self = weak.lock())
          self->firstOutcome();
      },
      live_session::producer::service, textBytes(sources) + textBytes(targets));
  if (!taken)
    fail("the session took no more work; the matrix is read again");
}

void consumer::fail(const std::string& why) {
  if (stopped_)
    return;
  pendingReports_.clear();  // read again once back
  pendingNames_.clear();
  if (link_)
    link_->close();
  link_.reset();
  live_ = false;
  phase_ = phase::idle;
  const std::chrono::milliseconds wait = retry_;
  retry_ = std::min(retry_ * 2, kLongestRetry);
  const bool tell = why != lastFault_;
  lastFault_ = why;
  const int device = device_;
  const std::string target = where();
  std::weak_ptr<consumer> weak = shared_from_this();
  // Refused, the host goes on showing the state before; the link is retried all the same.
  (void)session_.post(
      [device, why, target, tell, wait](host_session& s) {
        s.host().setLink(device, "lost", target);
        if (tell) {
          s.host().warn("emberplus", "device " + std::to_string(device) + ": link to " + target +
                                         " lost: " + why + "; retrying every " +
                                         std::to_string(wait.count()) + " ms or more");
        }
        s.touch();
      },
      [weak]() {
        if (auto self = weak.lock())
          self->firstOutcome();
      });
  timer_.expires_after(wait);
  timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error && !self->stopped_)
      self->connectNow();
  });
}

void consumer::requestRoute(int source, int destination) {
  if (stopped_ || phase_ != phase::live || !link_)
    return;
  glow::connection c;
  c.target = destination - 1;
  c.sources = std::vector<std::uint32_t>{static_cast<std::uint32_t>(source - 1)};
  c.operation = glow::connection_operation::absolute;
  link_->send(glow::connectionsAt(matrixPath_, {c}));
}

}  // namespace panelhost::emberlink
