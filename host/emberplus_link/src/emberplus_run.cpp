#include "panelhost/emberplus_run.h"

#include <CLI/CLI.hpp>

#include <asio.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "consumer.h"
#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "provider.h"

namespace panelhost {
namespace {

// How often start-up, waiting for the module thread, asks whether to give up.
constexpr std::chrono::milliseconds kStopPoll{50};

// Members are built in the order they stand: the thread comes after io, which it runs, and after
// the guard, without which run() would return at once for lack of work.
struct ember_service {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread;
  std::shared_ptr<emberlink::provider> provider;
  std::vector<std::shared_ptr<emberlink::consumer>> consumers;

  ember_service() : thread([this]() { io.run(); }) {}
  // The thread is joined before any member goes, so no handler runs while the consumers and the
  // provider are released. Those go before io, being declared after it.
  ~ember_service() {
    guard.reset();
    io.stop();
    thread.join();
  }
};

struct settings {
  // -1 means that no provider is asked for. 0 is a valid choice and lets the system pick a free
  // port.
  int servePort = -1;
  std::vector<std::string> routerEmberplus;  // ADDRESS MATRIX
  std::string bind = "127.0.0.1";
  CLI::App* run = nullptr;
  std::unique_ptr<ember_service> service;
};

// The links are stopped while the network thread still runs, because provider::stop() waits for
// work it posts there. Resetting the service first would leave nothing to do that work. Without a
// service, as on a second call, it does nothing.
void stopAll(settings& s) {
  if (!s.service) {
    return;
  }
  for (auto& c : s.service->consumers) {
    c->stop();
  }
  if (s.service->provider) {
    s.service->provider->stop();
  }
  s.service.reset();
}

}  // namespace

run_extension emberplusRunExtension() {
  auto s = std::make_shared<settings>();
  run_extension e;
  e.name = "emberplus";
  e.addOptions = [s](CLI::App& run) {
    s->run = &run;
    run.add_option("--serve-emberplus", s->servePort,
                   "Serve the simulated router to Ember+ consumers on this TCP port")
        ->check(CLI::Range(0, 65535));
    run.add_option("--router-emberplus", s->routerEmberplus,
                   "Back the first device with an Ember+ matrix: ADDRESS (host:port) and MATRIX "
                   "(numeric path 0.1.0 or identifiers router/matrix)")
        ->expected(2);
    if (run.get_option_no_throw("--bind") == nullptr) {
      run.add_option("--bind", s->bind, "Address the Ember+ provider listens on")
          ->capture_default_str();
    }
  };
  e.start = [s](live_session& session, std::ostream& out, std::string& error,
                const std::function<bool()>& stopRequested) {
    if (const CLI::Option* bind =
            s->run != nullptr ? s->run->get_option_no_throw("--bind") : nullptr) {
      if (bind->count() > 0) {
        s->bind = bind->as<std::string>();
      }
    }
    // Which devices are backed by a provider: from the host's configuration, read on the
    // module thread.
    // Shared with the work, which may run after a give-up here, should the module return.
    auto read = std::make_shared<std::promise<std::vector<device_config>>>();
    auto all = std::make_shared<std::vector<device_config>>();
    auto devices = read->get_future();
    const bool taken = session.post([all](host_session& h) { *all = h.host().routers().devices; },
                                    [read, all]() { read->set_value(*all); });
    if (!taken) {
      error = "the session takes no more work";
      return false;
    }
    // A module busy in a call keeps the module thread: wait for it, however long, unless
    // the operator stops `run` (which then names the call, should the module hang).
    while (devices.wait_for(kStopPoll) != std::future_status::ready) {
      if (stopRequested()) {
        error = "stopped while waiting for the module to return";
        return false;
      }
    }
    std::vector<device_config> backed;
    std::vector<device_config> configured = devices.get();
    if (s->routerEmberplus.size() == 2) {
      if (configured.empty()) {
        error = "--router-emberplus: the router has no device";
        return false;
      }
      configured.front().emberplus = emberplus_source{s->routerEmberplus[0], s->routerEmberplus[1]};
    }
    for (const device_config& d : configured) {
      if (d.emberplus) {
        backed.push_back(d);
      }
    }
    if (s->servePort < 0 && backed.empty()) {
      return true;
    }
    s->service = std::make_unique<ember_service>();
    for (const device_config& d : backed) {
      auto c = std::make_shared<emberlink::consumer>(s->service->io, session, d);
      if (!c->start(error)) {
        c.reset();  // before the io_context it was made on
        stopAll(*s);
        return false;
      }
      s->service->consumers.push_back(c);
      out << "Ember+: device " << d.device << " \"" << d.name << "\" is matrix "
          << d.emberplus->matrix << " of " << d.emberplus->address << "\n";
    }
    // The panel comes up knowing the provider's names when it answers quickly.
    for (auto& c : s->service->consumers) {
      c->waitFirstOutcome(std::chrono::milliseconds(6000));
    }
    if (s->servePort >= 0) {
      auto p = std::make_shared<emberlink::provider>(s->service->io, session);
      if (!p->listen(s->bind, static_cast<std::uint16_t>(s->servePort), error)) {
        p.reset();  // before the io_context it was made on
        stopAll(*s);
        return false;
      }
      s->service->provider = p;
      out << "Ember+ provider on " << s->bind << ":" << p->port()
          << " (node 1 \"panelhost\", matrix of device D at 1.D.1, its labels at 1.D.1.1)\n";
    }
    return true;
  };
  e.stop = [s]() { stopAll(*s); };
  return e;
}

}  // namespace panelhost
