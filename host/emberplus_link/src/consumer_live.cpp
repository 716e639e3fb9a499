// The link once live: the provider's changes on their way to the session, and the routes
// the module asks for on their way to the provider.
#include "consumer.h"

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
        for (const auto& [index, text] : sources) {
          s.host().setName(device, 0, index + 1, text, ignored);
        }
        for (const auto& [index, text] : targets) {
          s.host().setName(device, 1, index + 1, text, ignored);
        }
        s.host().setLink(device, "live", target);
        s.host().note("Ember+ link of device " + std::to_string(device) + " to " + target +
                      ": live");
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
}

}  // namespace panelhost::emberlink
