// A panel script for framework tests: records which handler ran with what, and opens the
// framework's protected members to the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "panelhost/event_records.h"
#include "recording_host.h"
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
  // `recorder` is the host (or null); the panel notes its own destruction on it, so a test
  // sees where "AS" falls.
  explicit test_panel(recording_host* recorder, const char* path = "")
      : vexa_script_helper(recorder, path), recorder_(recorder) {}
  ~test_panel() override {
    if (recorder_ != nullptr) {
      recorder_->note("~test_panel");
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

  recording_host* recorder_;
};

// A host and a panel on it; the panel goes first, so its "AS" reaches a live host.
struct hosted_panel {
  explicit hosted_panel(const char* path = "") : panel(&host, path) {}
  recording_host host;
  test_panel panel;
};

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
