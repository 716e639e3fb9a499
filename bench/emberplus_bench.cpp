// The Ember+ link end to end, both sides ours, on loopback: a consumer connecting to a
// provider and reading a 1024x1024 matrix with its labels until the link is live, and a
// route request from the consumer's host to the provider's report of it (round trip).
// With VUR_EMBERPLUS_PEER=HOST:PORT (bench/emberplus_peer_bench.js starts node-emberplus's
// server there, tests/emberplus/peer_tree.js) the consumer is also timed on that provider's
// 1024x1024 matrix at 0.1.0.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "panelhost/emberplus_link.h"
#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "panelhost/router_link_run.h"

namespace {

constexpr int kSize = 1024;

std::string writeConfig() {
  std::string path = "/tmp/vur_emberplus_bench_" + std::to_string(::getpid()) + ".json";
  std::ofstream out(path);
  out << "{\"devices\":[{\"name\":\"VUR SDI Router\",\"device\":7,\"sources\":" << kSize
      << ",\"destinations\":" << kSize << "}]}";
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

// The Ember+ service of `run` started with these options: name, then its values.
struct started_extension {
  panelhost::run_service ext =
      panelhost::routerLinkServices({panelhost::emberplusLinkProtocol()}).front();
  std::string said;
  started_extension(panelhost::live_session& session, std::vector<std::string> args) {
    panelhost::run_values values;
    values.set(args.front(), std::vector<std::string>(args.begin() + 1, args.end()));
    std::ostringstream out;
    std::string error;
    if (!ext.start(session, values, out, error, []() { return false; })) {
      throw std::runtime_error(error);
    }
    said = out.str();
  }
  ~started_extension() { ext.stop(); }
};

struct provider_side {
  std::string config = writeConfig();
  std::unique_ptr<panelhost::live_session> session = startSession(config);
  std::unique_ptr<started_extension> serve = std::make_unique<started_extension>(
      *session, std::vector<std::string>{"--serve-emberplus", "0"});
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

void BM_EmberplusConnectAndRead1024(benchmark::State& state) {
  provider_side provider;
  auto consumer = startSession(provider.config);
  const std::string address = provider.address();
  for ([[maybe_unused]] auto _ : state) {
    started_extension link(*consumer, {"--router-emberplus", address, "1.7.1"});
    if (!isLive(*consumer)) {
      state.SkipWithError("the link did not go live");
      break;
    }
  }
}
BENCHMARK(BM_EmberplusConnectAndRead1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmberplusConnectAndReadPeer1024(benchmark::State& state, const std::string& address) {
  const std::string config = writeConfig();
  auto consumer = startSession(config);
  for ([[maybe_unused]] auto _ : state) {
    started_extension link(*consumer, {"--router-emberplus", address, "0.1.0"});
    if (!isLive(*consumer)) {
      state.SkipWithError("the link did not go live");
      break;
    }
  }
  consumer.reset();
  std::remove(config.c_str());
}
const bool kPeerRegistered = []() {
  const char* peer = std::getenv("VUR_EMBERPLUS_PEER");
  if (peer != nullptr && *peer != '\0') {
    benchmark::RegisterBenchmark("BM_EmberplusConnectAndReadPeer1024",
                                 BM_EmberplusConnectAndReadPeer1024, std::string(peer))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

void BM_EmberplusRouteRoundTrip(benchmark::State& state) {
  provider_side provider;
  auto consumer = startSession(provider.config);
  started_extension link(*consumer, {"--router-emberplus", provider.address(), "1.7.1"});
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
BENCHMARK(BM_EmberplusRouteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
