// The link once live: the provider's changes on their way to the session, and the routes
// the module asks for on their way to the provider.
#include "consumer.h"

#include <algorithm>

#include "panelhost/host_session.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

namespace {

// The bytes of names that work for the session carries, for its queue's bound.
template <typename Key>
std::size_t textBytes(const std::map<Key, std::string>& names) {
  std::size_t bytes = 0;
  for (const auto& entry : names) {
    bytes += entry.second.size();
  }
  return bytes;
}

}  // namespace

void consumer::flushUpdates() {
  // One update at a time waits for the session; what comes meanwhile is merged into the
  // next (the latest report of a target wins), so a chatty provider cannot flood the queue.
  if (updateWaiting_ || (pendingReports_.empty() && pendingNames_.empty())) {
    return;
  }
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
        for (const auto& [at, text] : names) {
          s.host().setName(device, at.first, at.second, text, ignored);
        }
        for (const auto& [target, src] : reports) {
          s.reported(device, target + 1, src, ignored);
        }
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
  if (!taken) {
    fail("the session took no more work; the matrix is read again");
  }
}

bool consumer::takeConnections(const std::vector<glow::connection>& reports,
                               std::vector<std::pair<int, int>>& changed, std::string& fault) {
  for (const glow::connection& c : reports) {
    if (c.target < 0 || c.target >= destinations_) {
      fault = "a connection on target " + std::to_string(c.target) + ", beyond the " +
              std::to_string(destinations_) + " targets of " + glow::toString(matrixPath_);
      return false;
    }
    // Any report of the target answers a Take on it; a pending one leaves it to finish.
    takes_.erase(c.target);
    const std::int32_t disposition = c.disposition.value_or(glow::connection_disposition::tally);
    if (disposition == glow::connection_disposition::pending) {
      continue;  // queued on the router; its report once made is what counts
    }
    const bool taken = unfinished_.erase(c.target) > 0;
    if (disposition == glow::connection_disposition::locked) {
      if (taken) {
        warn("target " + std::to_string(c.target) + " (destination " +
             std::to_string(c.target + 1) + ") of " + where() +
             " is locked on the router: nothing was routed");
      }
      continue;
    }
    int src = 0;
    if (c.sources && !c.sources->empty()) {
      const std::uint32_t s = (*c.sources)[0];
      if (s >= static_cast<std::uint32_t>(sources_)) {
        fault = "a connection of source " + std::to_string(s) + ", beyond the " +
                std::to_string(sources_) + " sources of " + glow::toString(matrixPath_);
        return false;
      }
      src = static_cast<int>(s) + 1;
    }
    connections_[static_cast<std::size_t>(c.target)] = src;
    changed.emplace_back(c.target, src);
  }
  return true;
}

void consumer::armTakes() {
  if (takes_.empty()) {
    takeTimer_.cancel();
    return;
  }
  auto oldest = takes_.begin()->second;
  for (const auto& entry : takes_) {
    oldest = std::min(oldest, entry.second);
  }
  takeTimer_.expires_at(oldest + kTakeAnswer);
  takeTimer_.async_wait([self = shared_from_this()](const std::error_code& error) {
    if (error || self->stopped_) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto at = self->takes_.begin(); at != self->takes_.end();) {
      if (now < at->second + kTakeAnswer) {
        ++at;
        continue;
      }
      self->warn("the Take on target " + std::to_string(at->first) + " (destination " +
                 std::to_string(at->first + 1) + ") of " + self->where() +
                 " had no answer within " + std::to_string(kTakeAnswer.count()) +
                 " ms: the crosspoint is as last reported");
      at = self->takes_.erase(at);
    }
    self->armTakes();
  });
}

void consumer::goLive() {
  phase_ = phase::live;
  timer_.cancel();
  live_ = true;
  wasLive_ = true;
  retry_.reset();
  const bool tell = tellLive_;
  const int device = device_;
  const std::vector<int> crosspoints = connections_;
  const std::map<int, std::string> targets = targetNames_;
  const std::map<int, std::string> sources = sourceNames_;
  const std::string target = where();
  std::weak_ptr<consumer> weak = shared_from_this();
  const bool taken = session_.post(
      [device, crosspoints, targets, sources, target, tell](host_session& s) {
        std::string ignored;
        for (const auto& [index, text] : sources) {
          s.host().setName(device, 0, index + 1, text, ignored);
        }
        for (const auto& [index, text] : targets) {
          s.host().setName(device, 1, index + 1, text, ignored);
        }
        s.host().setLink(device, "live", target);
        if (tell) {
          s.host().note("Ember+ link of device " + std::to_string(device) + " to " + target +
                        ": live");
        }
        // What changed while we did not hear of it is reported as revertives.
        const device_config* d = s.host().routers().byNumber(device);
        for (std::size_t i = 0; d != nullptr && i < crosspoints.size(); ++i) {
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
      live_session::producer::service, textBytes(sources) + textBytes(targets));
  if (!taken) {
    fail("the session took no more work; the matrix is read again");
  }
}

void consumer::requestRoute(int source, int destination) {
  if (stopped_ || phase_ != phase::live || !link_) {
    return;
  }
  glow::connection c;
  c.target = destination - 1;
  c.sources = std::vector<std::uint32_t>{static_cast<std::uint32_t>(source - 1)};
  c.operation = glow::connection_operation::absolute;
  link_->send(glow::connectionsAt(matrixPath_, {c}));
  takes_.try_emplace(c.target, std::chrono::steady_clock::now());
  unfinished_.insert(c.target);
  armTakes();
}

}  // namespace panelhost::emberlink
