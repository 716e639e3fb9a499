// The Videohub link on loopback, 1024x1024 with labels: our consumer connecting to our router
// until the link is live (both ends ours), a plain client reading our router's whole connect
// dump (the router's side alone), and a route from the consumer's host to the router's report
// of it (round trip).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <asio.hpp>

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
#include "panelhost/videohub_link.h"
#include "videohub/block.h"
#include "videohub/tables.h"

namespace {

constexpr int kSize = 1024;

std::string writeConfig() {
  std::string path = "/tmp/vur_videohub_bench_" + std::to_string(::getpid()) + ".json";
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

// The Videohub service of `run` started with one option and its value.
struct started_service {
  panelhost::run_service service =
      panelhost::routerLinkServices({panelhost::videohubLinkProtocol()}).front();
  std::string said;
  started_service(panelhost::live_session& session, const std::string& option,
                  const std::string& value) {
    panelhost::run_values values;
    values.set(option, {value});
    std::ostringstream out;
    std::string error;
    if (!service.start(session, values, out, error, []() { return false; })) {
      throw std::runtime_error(error);
    }
    said = out.str();
  }
  ~started_service() { service.stop(); }
};

struct router_side {
  std::string config = writeConfig();
  std::unique_ptr<panelhost::live_session> session = startSession(config);
  std::unique_ptr<started_service> serve =
      std::make_unique<started_service>(*session, "--serve-videohub", "0");
  std::string address() const {
    std::smatch m;
    if (!std::regex_search(serve->said, m, std::regex("on (127\\.0\\.0\\.1:\\d+)"))) {
      throw std::runtime_error("no router address in: " + serve->said);
    }
    return m[1];
  }
  ~router_side() {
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

void BM_VideohubConnectAndRead1024(benchmark::State& state) {
  router_side router;
  auto consumer = startSession(router.config);
  const std::string address = router.address();
  for ([[maybe_unused]] auto _ : state) {
    started_service link(*consumer, "--router-videohub", address);
    if (!isLive(*consumer)) {
      state.SkipWithError("the link did not go live");
      break;
    }
  }
}
BENCHMARK(BM_VideohubConnectAndRead1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// A client connects and reads until the routing table, the last of the connect dump, is in.
void BM_VideohubClientReadsRouter1024(benchmark::State& state) {
  router_side router;
  const std::string address = router.address();
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  asio::io_context io;
  for ([[maybe_unused]] auto _ : state) {
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    videohub::decoder decoder;
    bool routing = false;
    char buffer[65536];
    while (!routing) {
      std::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
      if (ec) {
        state.SkipWithError("the router closed the connection");
        return;
      }
      decoder.feed(buffer, n, [&](videohub::event& e) {
        routing = routing || (e.what == videohub::event::kind::block &&
                              videohub::kindOf(e.value) == videohub::kind::output_routing &&
                              e.value.lines.size() == kSize);
      });
    }
  }
}
BENCHMARK(BM_VideohubClientReadsRouter1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideohubRouteRoundTrip(benchmark::State& state) {
  router_side router;
  auto consumer = startSession(router.config);
  started_service link(*consumer, "--router-videohub", router.address());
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
BENCHMARK(BM_VideohubRouteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
