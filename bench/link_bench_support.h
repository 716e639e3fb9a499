// What the router link benchmarks share: a 1024x1024 router's config, a live session of the
// module on it, a link service of `run` started with its options, the providing side on a
// port of its own, and the timed route from the consumer's host to the report of it.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "panelhost/router_link.h"
#include "panelhost/router_link_run.h"

namespace linkbench {

constexpr int kSize = 1024;
constexpr int kDevice = 7;

// Device 7, kSize by kSize, in a file named after `tag` and this process; with `named`, every
// source and destination has a name of up to 12 characters, as on a router in service.
inline std::string writeConfig(const std::string& tag, bool named = false) {
  std::string path = "/tmp/vur_" + tag + "_bench_" + std::to_string(::getpid()) + ".json";
  std::ofstream out(path);
  out << "{\"devices\":[{\"name\":\"VUR SDI Router\",\"device\":" << kDevice
      << ",\"sources\":" << kSize << ",\"destinations\":" << kSize;
  if (named) {
    out << ",\"sourceNames\":[";
    for (int i = 1; i <= kSize; ++i) {
      out << (i > 1 ? "," : "") << "\"Camera " << i << "\"";
    }
    out << "],\"destinationNames\":[";
    for (int i = 1; i <= kSize; ++i) {
      out << (i > 1 ? "," : "") << "\"Monitor " << i << "\"";
    }
    out << "]";
  }
  out << "}]}";
  return path;
}

inline std::unique_ptr<panelhost::live_session> startSession(const std::string& config) {
  panelhost::panel_options o;
  o.modulePath = VUR_MODULE_PATH;
  o.configPath = config;
  std::string error;
  auto s = panelhost::live_session::start(o, error);
  if (!s) {
    throw std::runtime_error(error);
  }
  return s;
}

// The service of `run` for `protocol` started with these options: name, then its values.
struct started_service {
  panelhost::run_service service;
  std::string said;
  started_service(panelhost::link_protocol protocol, panelhost::live_session& session,
                  const std::vector<std::string>& args)
      : service(panelhost::routerLinkServices({std::move(protocol)}).front()) {
    panelhost::run_values values;
    values.set(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    std::ostringstream out;
    std::string error;
    if (!service.start(session, values, out, error, []() { return false; })) {
      throw std::runtime_error(error);
    }
    said = out.str();
  }
  started_service(const started_service&) = delete;
  started_service& operator=(const started_service&) = delete;
  ~started_service() { service.stop(); }
};

// A session serving its router with `serveOption` on a port the system picks.
struct provider_side {
  std::string config;
  std::unique_ptr<panelhost::live_session> session;
  std::unique_ptr<started_service> serve;
  provider_side(const panelhost::link_protocol& protocol, std::string configPath,
                const std::string& serveOption)
      : config(std::move(configPath)),
        session(startSession(config)),
        serve(std::make_unique<started_service>(protocol, *session,
                                                std::vector<std::string>{serveOption, "0"})) {}
  provider_side(const provider_side&) = delete;
  provider_side& operator=(const provider_side&) = delete;
  std::string address() const {
    std::smatch m;
    if (!std::regex_search(serve->said, m, std::regex("on (127\\.0\\.0\\.1:\\d+)"))) {
      throw std::runtime_error("no provider address in: " + serve->said);
    }
    return m[1];
  }
  ~provider_side() {
    serve.reset();
    session.reset();
    std::remove(config.c_str());
  }
};

inline bool isLive(const panelhost::live_session& s) {
  const auto state = s.snapshot();
  const panelhost::router_state* r = state->router(kDevice);
  return r != nullptr && r->link == "live";
}

// Each iteration starts the link given by `args` on `consumer` and stops it once live.
inline void connectUntilLive(benchmark::State& state, const panelhost::link_protocol& protocol,
                             panelhost::live_session& consumer,
                             const std::vector<std::string>& args) {
  for ([[maybe_unused]] auto _ : state) {
    started_service link(protocol, consumer, args);
    if (!isLive(consumer)) {
      state.SkipWithError("the link did not go live");
      break;
    }
  }
}

// Each iteration routes a new source to destination 100 by RC on `consumer`'s host and waits
// until the host reports it (the router's answer, back through the link).
inline void routeRoundTrips(benchmark::State& state, panelhost::live_session& consumer) {
  std::mutex mutex;
  std::condition_variable changed;
  int wanted = 0;
  bool arrived = false;
  const int listener = consumer.subscribe([&](const panelhost::session_state& s) {
    const panelhost::router_state* r = s.router(kDevice);
    std::lock_guard<std::mutex> lock(mutex);
    if (r != nullptr && r->crosspoints[99] == wanted) {
      arrived = true;
      changed.notify_one();
    }
  });
  int source = 1;
  for ([[maybe_unused]] auto _ : state) {
    source = source % kSize + 1;
    {
      std::lock_guard<std::mutex> lock(mutex);
      wanted = source;
      arrived = false;
    }
    const std::string rc = "RC 7 " + std::to_string(source) + " 100 ',' 0";
    consumer.post([rc](panelhost::host_session& s) {
      s.host().hostCommand(rc.c_str(), kHostCommandExecute);
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return arrived; })) {
      state.SkipWithError("no report of the route");
      break;
    }
  }
  consumer.unsubscribe(listener);
}

}  // namespace linkbench
