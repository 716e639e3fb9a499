// A panel script for framework tests: records which handler ran with what, and opens the
// framework's protected members to the tests. `hosted` runs it behind the contract monitor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "contract_report.h"
#include "panelhost/contract_monitor.h"
#include "panelhost/event_records.h"
#include "scripted_host.h"
#include "vexa/debug_output.h"
#include "vexa/dotted_message.h"
#include "vexa/records.h"
#include "vexa/vexa_script_helper.h"

namespace fwtest {

inline std::string str(const vexa_string& text) {
  return std::string(static_cast<const char*>(text));
}

class test_panel : public vexa_script_helper {
 public:
  explicit test_panel(script_host* panelHost, const char* path = "")
      : vexa_script_helper(panelHost, path) {}
  ~test_panel() override {
    if (notes != nullptr) {
      notes->note("~test_panel");
    }
  }
  test_panel(const test_panel&) = delete;
  test_panel& operator=(const test_panel&) = delete;

  using vexa_script_helper::alarmAction;
  using vexa_script_helper::debugMessage;
  using vexa_script_helper::disableControl;
  using vexa_script_helper::enableControl;
  using vexa_script_helper::listControls;
  using vexa_script_helper::loadPanel;
  using vexa_script_helper::lookupDevice;
  using vexa_script_helper::lookupName;
  using vexa_script_helper::makeRoute;
  using vexa_script_helper::pollRevertives;
  using vexa_script_helper::registerRevertives;
  using vexa_script_helper::startTimer;
  using vexa_script_helper::stopTimer;
  using vexa_script_helper::textGet;
  using vexa_script_helper::textPut;

  using vexa_script_helper::alarmsEnabled;
  using vexa_script_helper::basePath;
  using vexa_script_helper::host;

  // What each handler saw, one line per call.
  std::vector<std::string> calls;
  int revertiveResult = 0;
  std::string queryAnswer;
  bool throwFromHandlers = false;
  const int* numberSeen = nullptr;  // the address onNumberEvent received
  // Where the panel notes its own destruction, so that a test sees where "AS" falls.
  scripted_host* notes = nullptr;

 protected:
  void onControlEvent(control_event* event) override {
    calls.push_back("control " + str(event->panel()) + " " + str(event->control()) + " " +
                    str(event->name()) + "=" + str(event->value()));
    maybeThrow();
  }
  int onRevertive(revertive_event* event) override {
    calls.push_back("revertive " + std::to_string(event->device()) + " " +
                    std::to_string(event->index()) + " " + std::to_string(event->value()) + " '" +
                    str(event->text()) + "'");
    maybeThrow();
    return revertiveResult;
  }
  vexa_string onQuery(query_event* query) override {
    calls.push_back("query " + str(query->name()) + "=" + str(query->value()));
    maybeThrow();
    return vexa_string(queryAnswer.c_str());
  }
  void onNumberEvent(int* number) override {
    numberSeen = number;
    calls.push_back("number " + std::to_string(*number));
  }
  void onTimer(int timerId) override {
    calls.push_back("timer " + std::to_string(timerId));
    maybeThrow();
  }
  void onRecordEvent(record_event* /*record*/) override { calls.push_back("record"); }

 private:
  void maybeThrow() const {
    if (throwFromHandlers) {
      throw std::runtime_error("handler failed");
    }
  }
};

template <typename Panel>
vexa_client_callback* makePanel(script_host* host, const char* path) {
  return new Panel(host, path);
}

// Brackets one direct call into a panel for the contract monitor, for as long as the
// expression it is used in runs: `hosted.call()->textGet(...)`.
template <typename Panel>
class panel_call {
 public:
  panel_call(panelhost::contract_monitor& monitor, Panel& panel, const std::string& event)
      : bracket_(monitor, event), panel_(panel) {}
  Panel* operator->() const { return &panel_; }
  Panel& operator*() const { return panel_; }

 private:
  panelhost::contract_monitor::direct_call bracket_;
  Panel& panel_;
};

// A panel created through the contract monitor, which is its host and passes the commands
// on to `host`. Events go in through `monitor.notify`, direct calls through `call()`. Going
// away, it destroys the panel (if the test has not) and expects the monitor clean.
template <typename Panel>
class hosted {
 public:
  explicit hosted(const char* path = "") : panel(create(path)) {}
  ~hosted() {
    if (monitor.alive()) {
      monitor.destroy();
    }
    EXPECT_TRUE(monitor.clean()) << testsupport::contractReport(monitor);
  }
  hosted(const hosted&) = delete;
  hosted& operator=(const hosted&) = delete;

  panel_call<Panel> call(const std::string& event = "a direct call") {
    return panel_call<Panel>(monitor, panel, event);
  }

  scripted_host host;
  panelhost::contract_monitor monitor{host};
  Panel& panel;

 private:
  Panel& create(const char* path) {
    if (!monitor.create(&makePanel<Panel>, path)) {
      throw std::runtime_error("the factory gave no panel");
    }
    return *static_cast<Panel*>(monitor.script());
  }
};
using hosted_panel = hosted<test_panel>;

// Records built as the host builds them.
using panelhost::control_event_data;
using panelhost::makeRevertive;

// Codes 4 and 7 carry a number in the pointer's value.
inline void* numberAsData(int number) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(number));
}

// Collects the debugger output while it lives.
class debug_capture {
 public:
  debug_capture() { vexa::setDebugSink(&debug_capture::take, this); }
  ~debug_capture() { vexa::setDebugSink(nullptr, nullptr); }
  debug_capture(const debug_capture&) = delete;
  debug_capture& operator=(const debug_capture&) = delete;

  std::vector<std::string> lines;

 private:
  static void take(const char* line, void* self) {
    static_cast<debug_capture*>(self)->lines.emplace_back(line);
  }
};

}  // namespace fwtest
