// The SW-P-08 link end to end, both sides ours, on loopback: a consumer connecting to a
// provider and reading a 1024x1024 router (tally dump, source and destination names of 12
// characters) until the link is live, and a route from the consumer's host to the provider's
// connected for it (round trip).
#include <benchmark/benchmark.h>

#include "link_bench_support.h"
#include "panelhost/swp08_link.h"

namespace {

using namespace linkbench;

linkbench::provider_side provider() {
  return {panelhost::swp08LinkProtocol(), writeConfig("swp08", true), "--serve-swp08"};
}

void BM_Swp08ConnectAndRead1024(benchmark::State& state) {
  const provider_side router = provider();
  auto consumer = startSession(router.config);
  connectUntilLive(state, panelhost::swp08LinkProtocol(), *consumer,
                   {"--router-swp08", router.address()});
}
BENCHMARK(BM_Swp08ConnectAndRead1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Swp08RouteRoundTrip(benchmark::State& state) {
  const provider_side router = provider();
  auto consumer = startSession(router.config);
  started_service link(panelhost::swp08LinkProtocol(), *consumer,
                       {"--router-swp08", router.address()});
  routeRoundTrips(state, *consumer);
}
BENCHMARK(BM_Swp08RouteRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
