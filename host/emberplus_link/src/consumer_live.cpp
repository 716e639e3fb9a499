// The link once live: the provider's changes on their way to the session, and the routes
// the module asks for on their way to the provider.
#include "consumer.h"

#include <algorithm>

#include "panelhost/host_session.h"

namespace panelhost::emberlink {

namespace glow = emberplus::glow;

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
  wasLive_ = true;
  retry_.reset();
  // The feed numbers names from 1, as the panel does; the matrix numbers signals from 0.
  const auto fromOne = [](const std::map<int, std::string>& names) {
    std::map<int, std::string> out;
    for (const auto& [index, text] : names) {
      out.emplace(index + 1, text);
    }
    return out;
  };
  feed_->live(connections_, fromOne(sourceNames_), fromOne(targetNames_));
}

bool consumer::route(int source, int destination, std::string& /*refusal*/) {
  if (stopped_ || phase_ != phase::live || !link_) {
    return true;  // lost meanwhile, as told: the router is read again once back
  }
  glow::connection c;
  c.target = destination - 1;
  c.sources = std::vector<std::uint32_t>{static_cast<std::uint32_t>(source - 1)};
  c.operation = glow::connection_operation::absolute;
  link_->send(glow::connectionsAt(matrixPath_, {c}));
  takes_.try_emplace(c.target, std::chrono::steady_clock::now());
  unfinished_.insert(c.target);
  armTakes();
  return true;
}

}  // namespace panelhost::emberlink
