// The SW-P-08 link end to end, both sides ours, on loopback: a consumer connecting to a
// provider and reading a 1024x1024 router (tally dump, source and destination names of 12
// characters) until the link is live, and a route from the consumer's host to the provider's
// connected for it (round trip).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "panelhost/router_link_run.h"
#include "panelhost/swp08_link.h"

namespace {

constexpr int kSize = 1024;

// Every source and destination named, as on a router in service.
std::string writeConfig() {
  std::string path = "/tmp/vur_swp08_bench_" + std::to_string(::getpid()) + ".json";
  std::ofstream out(path);
  out << "{\"devices\":[{\"name\":\"VUR SDI Router\",\"device\":7,\"sources\":" << kSize
      << ",\"destinations\":" << kSize << ",\"sourceNames\":[";
  for (int i = 1; i <= kSize; ++i) {
    out << (i > 1 ? "," : "") << "\"Camera " << i << "\"";
  }
  out << "],\"destinationNames\":[";
  for (int i = 1; i <= kSize; ++i) {
    out << (i > 1 ? "," : "") << "\"Monitor " << i << "\"";
  }
  out << "]}]}";
  return path;
}

std::unique_ptr<panelhost::live_session> startSession(const std::string& config) {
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

// The SW-P-08 service of `run` started with these options: name, then its values.
struct started_service {
  panelhost::run_service ext =
      panelhost::routerLinkServices({panelhost::swp08LinkProtocol()}).front();
  std::string said;
  started_service(panelhost::live_session& session, std::vector<std::string> args) {
    panelhost::run_values values;
    values.set(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    std::ostringstream out;
    std::string error;
    if (!ext.start(session, values, out, error, []() { return false; })) {
      throw std::runtime_error(error);
    }
    said = out.str();
  }
  ~started_service() { ext.stop(); }
};

struct provider_side {
  std::string config = writeConfig();
  std::unique_ptr<panelhost::live_session> session = startSession(config);
  std::unique_ptr<started_service> serve =
      std::make_unique<started_service>(*session, std::vector<std::string>{"--serve-swp08", "0"});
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

bool isLive(const panelhost::live_session& s) {
  const auto state = s.snapshot();
  const panelhost::router_state* r = state->router(7);
  return r != nullptr && r->link == "live";
}

void BM_Swp08ConnectAndRead1024(benchmark::State& state) {
  provider_side provider;
  auto consumer = startSession(provider.config);
  const std::string address = provider.address();
  for ([[maybe_unused]] auto _ : state) {
    started_service link(*consumer, {"--router-swp08", address});
    if (!isLive(*consumer)) {
      state.SkipWithError("the link did not go live");
      break;
    }
  }
}
BENCHMARK(BM_Swp08ConnectAndRead1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Swp08RouteRoundTrip(benchmark::State& state) {
  provider_side provider;
  auto consumer = startSession(provider.config);
  started_service link(*consumer, {"--router-swp08", provider.address()});
  std::mutex mutex;
  std::condition_variable changed;
  int wanted = 0;
  bool arrived = false;
  const int listener = consumer->subscribe([&](const panelhost::session_state& s) {
    const panelhost::router_state* r = s.router(7);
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
    consumer->post([rc](panelhost::host_session& s) {
      s.host().hostCommand(rc.c_str(), kHostCommandExecute);
    });
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return arrived; })) {
      state.SkipWithError("no report of the route");
      break;
    }
  }
  consumer->unsubscribe(listener);
}
BENCHMARK(BM_Swp08RouteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
