// How many commands per second the simulator's host executes: the command texts the panel
// sends, each parsed, carried out on the controls, timers or router, and recorded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "panelhost/command_parser.h"
#include "panelhost/router_config.h"
#include "panelhost/simulated_host.h"

namespace {

// A host showing the panel's layout, on the built-in router.
struct shown_panel {
  panelhost::simulated_host host{panelhost::defaultRouterConfig()};
  shown_panel() {
    const std::string show = "PS '1' '" VUR_LAYOUT_FILE "'";
    if (host.hostCommand(show.c_str(), kHostCommandExecute) == nullptr) {
      throw std::runtime_error("the layout " VUR_LAYOUT_FILE " was not shown");
    }
  }
  // Executes one command as the module would: read replies handed back at once, and the
  // revertives a route causes taken off the queue.
  void run(const char* text, bool read) {
    char* reply = host.hostCommand(text, kHostCommandExecute);
    if (read) {
      host.hostCommand(reply, kHostCommandRelease);
    }
    if (host.hasPending()) {
      benchmark::DoNotOptimize(host.takePending());
    }
  }
};

struct command_case {
  const char* text;
  bool read;
};

void report(benchmark::State& state, std::uint64_t allocations, std::size_t perIteration) {
  const auto commands =
      static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(perIteration);
  state.counters["commands_per_s"] = benchmark::Counter(
      static_cast<double>(perIteration), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["allocs_per_command"] =
      static_cast<double>(allocations) / static_cast<double>(commands);
}

void runCommands(benchmark::State& state, const std::vector<command_case>& commands) {
  shown_panel panel;
  const std::uint64_t before = vur_bench::allocations();
  for ([[maybe_unused]] auto _ : state) {
    for (const command_case& c : commands) {
      panel.run(c.text, c.read);
    }
  }
  report(state, vur_bench::allocations() - before, commands.size());
}

void BM_Simulator_TextPut(benchmark::State& state) {
  runCommands(state, {{"TP 'text=12' '1' 'New'", false}});
}
BENCHMARK(BM_Simulator_TextPut);

void BM_Simulator_NameLookup(benchmark::State& state) {
  runCommands(state, {{"RN 7 0 12", true}});
}
BENCHMARK(BM_Simulator_NameLookup);

void BM_Simulator_Route(benchmark::State& state) {
  runCommands(state, {{"RC 7 12 34 ',' 0", false}});
}
BENCHMARK(BM_Simulator_Route);

// What the panel sends from choosing a destination with a source chosen to the route.
void BM_Simulator_ChooseAndTake(benchmark::State& state) {
  runCommands(state, {{"TP 'text=34' '1' 'Did'", false},
                      {"RN 7 1 34", true},
                      {"TP 'text=Record 2' '1' 'DestName'", false},
                      {"TP 'text=5' '1' 'Old'", false},
                      {"RN 7 0 5", true},
                      {"TP 'text=Camera 5' '1' 'OldSrcName'", false},
                      {"CE '1' 'Take'", false},
                      {"ET 1 1000", false},
                      {"TP 'statesheet=ZQ_TakeHigh' '1' 'Take'", false},
                      {"CD '1' 'Take'", false},
                      {"ET 1", false},
                      {"RC 7 12 34 ',' 0", false},
                      {"TP 'select=-1' '1' 'Sources'", false},
                      {"TP 'select=-1' '1' 'Destinations'", false},
                      {"TP 'text=-' '1' 'Old'", false},
                      {"TP 'text=-' '1' 'New'", false},
                      {"TP 'text=-' '1' 'Did'", false},
                      {"TP 'text=---' '1' 'OldSrcName'", false},
                      {"TP 'text=---' '1' 'NewSrcName'", false},
                      {"TP 'text=---' '1' 'DestName'", false}});
}
BENCHMARK(BM_Simulator_ChooseAndTake);

// The parser alone, on the longest texts the panel sends.
void BM_Simulator_ParseOnly(benchmark::State& state) {
  const char* const texts[] = {"TP 'statesheet=ZQ_TakeHigh' '1' 'Take'", "RC 7 12 34 ',' 0",
                               "RN 7 0 12", "ET 1 1000"};
  const std::uint64_t before = vur_bench::allocations();
  for ([[maybe_unused]] auto _ : state) {
    for (const char* text : texts) {
      benchmark::DoNotOptimize(panelhost::parseCommand(text));
    }
  }
  report(state, vur_bench::allocations() - before, 4);
}
BENCHMARK(BM_Simulator_ParseOnly);

}  // namespace
