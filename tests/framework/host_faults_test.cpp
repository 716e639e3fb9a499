// Hosts that break the contract where the framework can tell cheaply: one that ends the
// script from inside a command the script sent, one whose command throws, and one whose
// command is left by an unwinding that skips the module's frames without running their
// destructors (what an exception of another runtime does to them, shown here by longjmp).
// The panel is driven without the contract monitor, which would refuse all of these.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_hooks.h"
#include "test_panel.h"

namespace fwtest {
namespace {

using texts = std::vector<std::string>;

class fault_panel;
using panel_action = void (*)(fault_panel&);

// Runs `action` on every timer tick and answers a query with one command too.
class fault_panel final : public test_panel {
 public:
  fault_panel(script_host* panelHost, panel_action eventAction)
      : test_panel(panelHost, "/p"), action(eventAction) {}
  vexa_string name;
  panel_action action;

 protected:
  void onTimer(int /*timerId*/) override { action(*this); }
  vexa_string onQuery(query_event* /*query*/) override {
    action(*this);
    return "answer";
  }
};

struct wrapper_row {
  const char* name;
  panel_action action;  // one command, then a second one
  const char* first;
};

// Each wrapper, with the command "TP 'after' '1' 'X'" after it in the same handler.
void after(fault_panel& p) {
  p.textPut("after", "1", "X");
}
const wrapper_row kWrappers[] = {
    {"textGet (reply read and handed back)",
     [](fault_panel& p) {
       p.textGet("value", "1", "alm_a", p.name);
       after(p);
     },
     "TG '1' 'alm_a' 'value'"},
    {"lookupName (null reply handed back too)",
     [](fault_panel& p) {
       p.lookupName(7, 0, 12, p.name);
       after(p);
     },
     "RN 7 0 12"},
    {"lookupDevice",
     [](fault_panel& p) {
       p.lookupDevice("VUR SDI Router", nullptr, nullptr);
       after(p);
     },
     "SD 'VUR SDI Router'"},
    {"listControls (the alarm action's loop)", [](fault_panel& p) { p.alarmAction("ack"); },
     "XI '1' 'alm_'"},
    {"startTimer",
     [](fault_panel& p) {
       p.startTimer(1, 1000);
       after(p);
     },
     "ET 1 1000"},
    {"makeRoute",
     [](fault_panel& p) {
       p.makeRoute(7, 12, 34, "", false);
       after(p);
     },
     "RC 7 12 34 ',' 0"},
    {"textPut",
     [](fault_panel& p) {
       p.textPut("text", "12", "1", "New");
       after(p);
     },
     "TP 'text=12' '1' 'New'"},
};

// Ends the script (entry 0, as the platform's host deletes it) from inside the command
// `endOn`, and records every call it gets: "code 5" for a hand-back.
class ending_host final : public script_host {
 public:
  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override {
    calls.emplace_back(code == kHostCommandRelease ? "code 5" : text);
    endIfDue();
    if (code == kHostCommandRelease) {
      return nullptr;
    }
    return reply;
  }
  vexa_client_callback* script = nullptr;
  std::string endOn;  // a command text, or "code 5" for the first hand-back
  texts calls;
  char reply[16] = "value=1";

 private:
  void endIfDue() {
    if (script != nullptr && calls.back() == endOn) {
      vexa_client_callback* ending = script;
      script = nullptr;
      vexaDeleteScript(ending);
    }
  }
};

TEST(HostFaults, AnEndInsideACommandEndsTheEventWithoutTouchingTheScript) {
  for (const int code : {kEventTimer, kEventQuery}) {
    for (const wrapper_row& r : kWrappers) {
      SCOPED_TRACE(std::string(r.name) + ", code " + std::to_string(code));
      ending_host host;
      host.endOn = r.first;
      vexa_client_callback* script = new fault_panel(&host, r.action);
      host.script = script;
      void* data = code == kEventTimer ? numberAsData(1) : const_cast<char*>("return=all");
      // Under the sanitizer, a member read after the end is a use after free.
      EXPECT_EQ(script->notify(data, code), nullptr) << "a script ended part-way has no answer";
      EXPECT_EQ(host.script, nullptr) << "the host ended it";
      EXPECT_EQ(host.calls, (texts{r.first, "AS"}))
          << "nothing after the command (no hand-back, no next command)";
    }
  }
  // Inside the hand-back of a reply: textGet's value (a member here) is not written.
  ending_host host;
  host.endOn = "code 5";
  vexa_client_callback* script = new fault_panel(&host, kWrappers[0].action);
  host.script = script;
  EXPECT_EQ(script->notify(numberAsData(1), kEventTimer), nullptr);
  EXPECT_EQ(host.calls, (texts{kWrappers[0].first, "code 5", "AS"}));
}

// The heap blocks allocated while `watching` and not yet freed.
struct live_blocks {
  static constexpr std::size_t kMax = 64;
  void* blocks[kMax] = {};
  std::size_t count = 0;
  bool overflow = false;
  bool watching = false;
};
live_blocks live;

void noteAllocated(void* block, std::size_t /*size*/, bool /*array*/) {
  if (!live.watching) {
    return;
  }
  if (live.count == live_blocks::kMax) {
    live.overflow = true;
    return;
  }
  live.blocks[live.count++] = block;
}

void noteReleasing(void* block, bool /*array*/) {
  for (std::size_t i = 0; i < live.count; ++i) {
    if (live.blocks[i] == block) {
      live.blocks[i] = live.blocks[--live.count];
      return;
    }
  }
}

enum class how_it_leaves { throws, skipsTheModulesFrames };

std::jmp_buf backToTheTest;

// Leaves the command `leaveOn` by an exception of its own or past the module's frames; its
// own bookkeeping is not watched.
class leaving_host final : public script_host {
 public:
  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override {
    live.watching = false;
    if (code == kHostCommandExecute) {
      calls.emplace_back(text);
      if (armed && calls.back() == leaveOn) {
        armed = false;
        if (how == how_it_leaves::throws) {
          throw std::runtime_error("the host failed");
        }
        // NOLINTNEXTLINE(cert-err52-cpp): the module's frames are skipped on purpose
        std::longjmp(backToTheTest, 1);
      }
    }
    live.watching = true;
    return reply;
  }
  how_it_leaves how = how_it_leaves::throws;
  std::string leaveOn;
  bool armed = true;
  texts calls;
  char reply[16] = "value=1";
};

// Delivers one tick with the heap watched; true when the host left it past the module.
bool tickWatched(vexa_client_callback* script, char*& result) {
  result = nullptr;
  live = live_blocks();
  live.watching = true;
  // NOLINTNEXTLINE(cert-err52-cpp): the way back from a host that skips the module's frames
  if (setjmp(backToTheTest) != 0) {
    live.watching = false;
    return true;
  }
  result = script->notify(numberAsData(1), kEventTimer);
  live.watching = false;
  return false;
}

TEST(HostFaults, ACommandTheHostLeavesAbnormallyLeavesNoHeapBlockOfTheFramework) {
  const vurtest::allocation_hooks saved =
      vurtest::setAllocationHooks({&noteAllocated, &noteReleasing});
  for (const how_it_leaves how : {how_it_leaves::throws, how_it_leaves::skipsTheModulesFrames}) {
    for (const wrapper_row& r : kWrappers) {
      const bool skips = how == how_it_leaves::skipsTheModulesFrames;
      SCOPED_TRACE(std::string(r.name) + (skips ? ", frames skipped" : ", host throws"));
      leaving_host host;
      host.how = how;
      host.leaveOn = r.first;
      auto* panel = new fault_panel(&host, r.action);
      vexa_client_callback* script = panel;
      char* result = nullptr;
      EXPECT_EQ(tickWatched(script, result), skips);
      EXPECT_EQ(result, nullptr);
      EXPECT_FALSE(live.overflow);
      EXPECT_EQ(live.count, 0u) << "heap blocks the framework held across the command";
      // The script goes on as before: its next event sends its commands.
      host.calls.clear();
      panel->action = &after;
      EXPECT_FALSE(tickWatched(script, result));
      EXPECT_EQ(host.calls, texts{"TP 'after' '1' 'X'"});
      vexaDeleteScript(script);
    }
  }
  vurtest::setAllocationHooks(saved);
}

}  // namespace
}  // namespace fwtest
