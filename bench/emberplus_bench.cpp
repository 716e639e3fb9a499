// The Ember+ link end to end, both sides ours, on loopback: a consumer connecting to a
// provider and reading a 1024x1024 matrix with its labels until the link is live, and a
// route request from the consumer's host to the provider's report of it (round trip).
// With VUR_EMBERPLUS_PEER=HOST:PORT (bench/emberplus_peer_bench.js starts node-emberplus's
// server there, tests/emberplus/peer_tree.js) the consumer is also timed on that provider's
// 1024x1024 matrix at 0.1.0.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link_bench_support.h"
#include "panelhost/emberplus_link.h"

namespace {

using namespace linkbench;

linkbench::provider_side provider() {
  return {panelhost::emberplusLinkProtocol(), writeConfig("emberplus"), "--serve-emberplus"};
}

void BM_EmberplusConnectAndRead1024(benchmark::State& state) {
  const provider_side router = provider();
  auto consumer = startSession(router.config);
  connectUntilLive(state, panelhost::emberplusLinkProtocol(), *consumer,
                   {"--router-emberplus", router.address(), "1.7.1"});
}
BENCHMARK(BM_EmberplusConnectAndRead1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmberplusConnectAndReadPeer1024(benchmark::State& state, const std::string& address) {
  const std::string config = writeConfig("emberplus");
  auto consumer = startSession(config);
  connectUntilLive(state, panelhost::emberplusLinkProtocol(), *consumer,
                   {"--router-emberplus", address, "0.1.0"});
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
  const provider_side router = provider();
  auto consumer = startSession(router.config);
  started_service link(panelhost::emberplusLinkProtocol(), *consumer,
                       {"--router-emberplus", router.address(), "1.7.1"});
  routeRoundTrips(state, *consumer);
}
BENCHMARK(BM_EmberplusRouteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
