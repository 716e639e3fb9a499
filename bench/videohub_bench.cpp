// The Videohub link on loopback, 1024x1024 with labels: our consumer connecting to our router
// until the link is live (both ends ours), a plain client reading our router's whole connect
// dump (the router's side alone), and a route from the consumer's host to the router's report
// of it (round trip).
#include <benchmark/benchmark.h>

#include <asio.hpp>

#include <cstdint>
#include <string>

#include "link_bench_support.h"
#include "panelhost/videohub_link.h"
#include "videohub/block.h"
#include "videohub/tables.h"

namespace {

using namespace linkbench;

linkbench::provider_side router() {
  return {panelhost::videohubLinkProtocol(), writeConfig("videohub"), "--serve-videohub"};
}

void BM_VideohubConnectAndRead1024(benchmark::State& state) {
  const provider_side served = router();
  auto consumer = startSession(served.config);
  connectUntilLive(state, panelhost::videohubLinkProtocol(), *consumer,
                   {"--router-videohub", served.address()});
}
BENCHMARK(BM_VideohubConnectAndRead1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// A client connects and reads until the routing table, the last of the connect dump, is in.
void BM_VideohubClientReadsRouter1024(benchmark::State& state) {
  const provider_side served = router();
  const std::string address = served.address();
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
  const provider_side served = router();
  auto consumer = startSession(served.config);
  started_service link(panelhost::videohubLinkProtocol(), *consumer,
                       {"--router-videohub", served.address()});
  routeRoundTrips(state, *consumer);
}
BENCHMARK(BM_VideohubRouteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
