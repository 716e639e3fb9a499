#include "panelhost/router_link_run.h"

#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "panelhost/host_session.h"
#include "panelhost/live_session.h"

namespace panelhost {
namespace {

// How often start-up, waiting for the module thread, asks whether to give up.
constexpr std::chrono::milliseconds kStopPoll{50};

// The one network thread of every link, made when the first link starts.
class network {
 public:
  asio::io_context& acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_++ == 0) {
      io_ = std::make_unique<asio::io_context>();
      guard_ = std::make_unique<guard_type>(asio::make_work_guard(*io_));
      thread_ = std::thread([io = io_.get()]() { io->run(); });
    }
    return *io_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (users_ == 0 || --users_ > 0) {
      return;
    }
    guard_.reset();
    io_->stop();
    thread_.join();
    io_.reset();
  }

 private:
  using guard_type = asio::executor_work_guard<asio::io_context::executor_type>;
  std::mutex mutex_;
  int users_ = 0;
  std::unique_ptr<asio::io_context> io_;
  std::unique_ptr<guard_type> guard_;
  std::thread thread_;
};

struct links {
  std::vector<link_protocol> protocols;
  network net;
};

// What one protocol's service started.
struct started {
  bool holdsNetwork = false;
  std::vector<std::shared_ptr<link_consumer>> consumers;
  std::shared_ptr<link_provider> provider;
};

// The devices of the host's configuration, read on the module thread. False with `error`
// when the session refuses the work or the operator stops `run` meanwhile.
bool readDevices(live_session& session, std::vector<device_config>& devices, std::string& error,
                 const std::function<bool()>& stopRequested) {
  // Shared with the work, which may run after a give-up here, should the module return.
  auto read = std::make_shared<std::promise<std::vector<device_config>>>();
  auto all = std::make_shared<std::vector<device_config>>();
  auto future = read->get_future();
  const bool taken = session.post([all](host_session& h) { *all = h.host().routers().devices; },
                                  [read, all]() { read->set_value(*all); });
  if (!taken) {
    error = "the session takes no more work";
    return false;
  }
  // A module busy in a call keeps the module thread: wait for it, however long, unless
  // the operator stops `run` (which then names the call, should the module hang).
  while (future.wait_for(kStopPoll) != std::future_status::ready) {
    if (stopRequested()) {
      error = "stopped while waiting for the module to return";
      return false;
    }
  }
  devices = future.get();
  return true;
}

void stopStarted(links& all, started& s) {
  for (auto& c : s.consumers) {
    c->stop();
  }
  s.consumers.clear();
  if (s.provider) {
    s.provider->stop();
  }
  s.provider.reset();
  if (s.holdsNetwork) {
    s.holdsNetwork = false;
    all.net.release();
  }
}

bool startProtocol(links& all, std::size_t which, started& s, live_session& session,
                   const run_values& values, std::ostream& out, std::string& error,
                   const std::function<bool()>& stopRequested) {
  const link_protocol& p = all.protocols[which];
  // The first device has at most one link from the options: the one --router-* given.
  std::optional<device_link> first;
  std::vector<std::string> givers;
  for (std::size_t i = 0; i < all.protocols.size(); ++i) {
    const link_protocol& other = all.protocols[i];
    if (!other.firstDevice) {
      continue;
    }
    std::optional<device_link> link;
    std::string why;
    if (!other.firstDevice(values, link, why)) {
      if (i == which) {
        error = why;
        return false;
      }
      continue;  // its own service tells
    }
    if (link) {
      if (!first) {
        first = link;
      }
      givers.push_back("--router-" + other.key);
    }
  }
  if (givers.size() > 1) {
    error =
        "the first device has one link: " + givers[0] + " and " + givers[1] + " were both given";
    return false;
  }
  const int port = p.servePort ? p.servePort(values) : -1;
  std::vector<device_config> configured;
  if (!readDevices(session, configured, error, stopRequested)) {
    return false;
  }
  if (first) {
    if (configured.empty()) {
      error = givers[0] + ": the router has no device";
      return false;
    }
    configured.front().link = *first;
  }
  // A link no protocol of the table serves would leave the device simulated unseen: the
  // first service says so.
  for (const device_config& d : configured) {
    if (which != 0 || !d.link) {
      continue;
    }
    const std::string key = linkKey(*d.link);
    bool known = false;
    for (const link_protocol& other : all.protocols) {
      known = known || other.key == key;
    }
    if (!known) {
      error = "device " + std::to_string(d.device) + " \"" + d.name + "\" is linked by \"" + key +
              "\", which this build has no link for";
      return false;
    }
  }
  std::vector<device_config> backed;
  for (const device_config& d : configured) {
    if (d.link && p.key == linkKey(*d.link)) {
      backed.push_back(d);
    }
  }
  if (port < 0 && backed.empty()) {
    return true;
  }
  asio::io_context& io = all.net.acquire();
  s.holdsNetwork = true;
  for (const device_config& d : backed) {
    std::shared_ptr<link_consumer> c = p.makeConsumer ? p.makeConsumer(io, session, d) : nullptr;
    if (!c) {
      error = "device " + std::to_string(d.device) + ": " + p.title + " has no consumer link";
      stopStarted(all, s);
      return false;
    }
    if (!c->start(error)) {
      c.reset();  // before the io_context it was made on
      stopStarted(all, s);
      return false;
    }
    s.consumers.push_back(c);
    out << p.title << ": device " << d.device << " \"" << d.name << "\" is " << c->describe()
        << "\n";
  }
  // The panel comes up knowing the router's names when it answers quickly.
  for (auto& c : s.consumers) {
    c->waitFirstOutcome(kFirstOutcomeWait);
  }
  if (port >= 0) {
    std::shared_ptr<link_provider> provider =
        p.makeProvider ? p.makeProvider(io, session, values) : nullptr;
    if (!provider) {
      error = p.title + " has no provider link";
      stopStarted(all, s);
      return false;
    }
    if (!provider->listen(values.bind, static_cast<std::uint16_t>(port), error)) {
      provider.reset();  // before the io_context it was made on
      stopStarted(all, s);
      return false;
    }
    s.provider = provider;
    out << p.title << " provider on " << values.bind << ":" << provider->port();
    const std::string more = provider->describe();
    if (!more.empty()) {
      out << " (" << more << ")";
    }
    out << "\n";
  }
  return true;
}

}  // namespace

std::vector<run_service> routerLinkServices(std::vector<link_protocol> protocols) {
  auto all = std::make_shared<links>();
  all->protocols = std::move(protocols);
  std::vector<run_service> services;
  for (std::size_t i = 0; i < all->protocols.size(); ++i) {
    auto s = std::make_shared<started>();
    run_service service;
    service.name = all->protocols[i].key;
    service.options = all->protocols[i].options;
    service.start = [all, i, s](live_session& session, const run_values& values, std::ostream& out,
                                std::string& error, const std::function<bool()>& stopRequested) {
      return startProtocol(*all, i, *s, session, values, out, error, stopRequested);
    };
    service.stop = [all, s]() { stopStarted(*all, *s); };
    services.push_back(std::move(service));
  }
  return services;
}

}  // namespace panelhost
