// What one event costs the crosspoint panel, in time and heap allocations, beside a bare
// virtual call. The panel runs from the static library with a host in the same process
// that answers at once without allocating and counts the commands.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "allocation_counter.h"
#include "baseline_sink.h"
#include "panelhost/event_records.h"
#include "vexa/orvel.h"
#include "vexa/records.h"

namespace {

// Answers like a router host: device 7, a name for every look-up, the layout found; every
// reply is a fixed text, so the host itself never allocates.
class fixed_reply_host final : public script_host {
 public:
  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override {
    if (code != kHostCommandExecute) {
      return nullptr;
    }
    ++commands;
    switch (text[0]) {
      case 'S':
        return device_;
      case 'R':
        return text[1] == 'N' ? name_ : nullptr;
      case 'P':
        return layout_;
      default:
        return nullptr;
    }
  }
  std::uint64_t commands = 0;

 private:
  char device_[2] = "7";
  char name_[11] = "Camera 12";
  char layout_[3] = "ok";
};

using panelhost::control_event_data;
using panelhost::numberAsData;

revertive_record revertive(int device, int index, int value, const char* text) {
  return panelhost::makeRevertive(device, index, value, text);
}

constexpr int kRouter = 7;

// A panel on its host, with the events an operator would send it.
struct bench_panel {
  fixed_reply_host host;
  orvel panel{&host, ""};
  // The host holds the script only as this interface and calls notify through it.
  vexa_client_callback* script = &panel;
  control_event_data source12{"1", "Sources", "select=12"};
  control_event_data dest34{"1", "Destinations", "select=34"};
  control_event_data take{"1", "Take", "press"};
  control_event_data ignored{"1", "Old", "text=1"};

  bench_panel() { benchmark::DoNotOptimize(script); }
  char* notify(void* data, int code) { return script->notify(data, code); }
  void send(control_event_data& event) { notify(event.record(), kEventControl); }
};

// Reports time, allocations and commands per event; `events` is the number of events one
// iteration delivers.
class event_meter {
 public:
  explicit event_meter(fixed_reply_host& host) : host_(host) {}
  void start() {
    allocationsAtStart_ = vur_bench::allocations();
    commandsAtStart_ = host_.commands;
  }
  void stop() {
    allocations_ += vur_bench::allocations() - allocationsAtStart_;
    commands_ += host_.commands - commandsAtStart_;
  }
  void report(benchmark::State& state, double events) const {
    const double total = static_cast<double>(state.iterations()) * events;
    state.counters["time_per_event"] = benchmark::Counter(
        events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_event"] = static_cast<double>(allocations_) / total;
    state.counters["commands_per_event"] = static_cast<double>(commands_) / total;
  }

 private:
  fixed_reply_host& host_;
  std::uint64_t allocationsAtStart_ = 0;
  std::uint64_t commandsAtStart_ = 0;
  std::uint64_t allocations_ = 0;
  std::uint64_t commands_ = 0;
};

// Runs `event` once per iteration and measures it as a whole.
// `event` receives the script as the host holds it, kept in a register as a host would.
template <class Event>
void runEvents(benchmark::State& state, bench_panel& p, double events, Event event) {
  vexa_client_callback* script = p.script;
  benchmark::DoNotOptimize(script);
  event_meter meter(p.host);
  meter.start();
  for ([[maybe_unused]] auto _ : state) {
    event(script);
  }
  meter.stop();
  meter.report(state, events);
}

// The yardstick: one virtual call that stores into an array.
void BM_Baseline_VirtualStore(benchmark::State& state) {
  const std::unique_ptr<vur_bench::sink> target(vur_bench::makeArraySink());
  vur_bench::sink* s = target.get();
  benchmark::DoNotOptimize(s);
  int value = 0;
  const std::uint64_t before = vur_bench::allocations();
  for ([[maybe_unused]] auto _ : state) {
    s->store(++value);
  }
  state.counters["time_per_event"] = benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_event"] = static_cast<double>(vur_bench::allocations() - before) /
                                       static_cast<double>(state.iterations());
  state.counters["commands_per_event"] = 0;
}
BENCHMARK(BM_Baseline_VirtualStore);

// Each code with a typical event that the panel takes without a visible change.
void BM_Notify(benchmark::State& state) {
  bench_panel p;
  p.send(p.dest34);  // a destination is chosen, as on a panel in use
  const int code = static_cast<int>(state.range(0));
  revertive_record otherDestination = revertive(kRouter, 12, 5, "Camera 5");
  int record6 = 0;
  void* data = nullptr;
  switch (code) {
    case kEventRevertive:
      data = &otherDestination;
      break;
    case kEventControl:
      data = p.ignored.record();
      break;
    case kEventQuery:
      data = const_cast<char*>("return=all");
      break;
    case kEventTimer:
      data = numberAsData(1);
      break;
    case kEventRecord:
      data = &record6;
      break;
    case kEventNumber:
      data = numberAsData(42);
      break;
    default:
      break;  // 5 releases nothing; 0 and 8 are no events
  }
  runEvents(state, p, 1, [&](vexa_client_callback* script) {
    benchmark::DoNotOptimize(script->notify(data, code));
  });
}
BENCHMARK(BM_Notify)->ArgName("code")->DenseRange(0, 8);

// The router reports crosspoints of destinations not on screen: only the table changes.
void BM_Revertive_NothingOnScreen(benchmark::State& state) {
  bench_panel p;
  p.send(p.dest34);
  revertive_record reports[8];
  for (int i = 0; i < 8; ++i) {
    reports[i] = revertive(kRouter, 40 + i, 5 + i, "Camera");
  }
  unsigned next = 0;
  runEvents(state, p, 1, [&](vexa_client_callback* script) {
    script->notify(&reports[next++ & 7u], kEventRevertive);
  });
}
BENCHMARK(BM_Revertive_NothingOnScreen);

// The same for another router: the panel ignores it entirely.
void BM_Revertive_OtherDevice(benchmark::State& state) {
  bench_panel p;
  p.send(p.dest34);
  revertive_record r = revertive(kRouter + 1, 34, 5, "Camera 5");
  runEvents(state, p, 1,
            [&](vexa_client_callback* script) { script->notify(&r, kEventRevertive); });
}
BENCHMARK(BM_Revertive_OtherDevice);

// The chosen destination changes source: "Old" and "OldSrcName" are refreshed.
void BM_Revertive_ChosenDestination(benchmark::State& state) {
  bench_panel p;
  p.send(p.dest34);
  revertive_record r = revertive(kRouter, 34, 12, "Camera 12");
  runEvents(state, p, 1,
            [&](vexa_client_callback* script) { script->notify(&r, kEventRevertive); });
}
BENCHMARK(BM_Revertive_ChosenDestination);

// Choosing a source with no destination chosen: its number and name.
void BM_SourceChoice(benchmark::State& state) {
  bench_panel p;
  runEvents(state, p, 1, [&](vexa_client_callback* script) {
    script->notify(p.source12.record(), kEventControl);
  });
}
BENCHMARK(BM_SourceChoice);

// Choosing a destination with a source chosen: number, names, current source, and Take
// armed (re-armed, as Take is already flashing from the iteration before).
void BM_DestinationChoice_ArmsTake(benchmark::State& state) {
  bench_panel p;
  p.send(p.source12);
  runEvents(state, p, 1, [&](vexa_client_callback* script) {
    script->notify(p.dest34.record(), kEventControl);
  });
}
BENCHMARK(BM_DestinationChoice_ArmsTake);

// Take with source 12 and destination 34 chosen: the route and the reset of the selection.
// The two choices that arm it are made outside the measurement.
void BM_Take(benchmark::State& state) {
  bench_panel p;
  event_meter meter(p.host);
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    p.send(p.source12);
    p.send(p.dest34);
    state.ResumeTiming();
    meter.start();
    p.send(p.take);
    meter.stop();
  }
  meter.report(state, 1);
}
BENCHMARK(BM_Take);

// The router answers a poll of destinations 1 to 128 with one revertive each; destination
// 34 is on screen.
void BM_RouterPoll_128Revertives(benchmark::State& state) {
  bench_panel p;
  p.send(p.dest34);
  static revertive_record poll[orvel::kDestinations];
  for (int d = 1; d <= orvel::kDestinations; ++d) {
    poll[d - 1] = revertive(kRouter, d, (d * 7) % 128 + 1, "Camera");
  }
  runEvents(state, p, orvel::kDestinations, [&](vexa_client_callback* script) {
    for (revertive_record& r : poll) {
      script->notify(&r, kEventRevertive);
    }
  });
}
BENCHMARK(BM_RouterPoll_128Revertives);

}  // namespace
