#include "module_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "contract_report.h"
#include "panelhost/event_records.h"
#include "vexa/load_vexa_client_script.h"

#ifndef VUR_MODULE_PATH
#error "VUR_MODULE_PATH must name the module file under test"
#endif

namespace moduletest {

namespace {

std::string commandCode(const std::string& text) {
  // Without a space find gives npos and substr returns the whole text, so "AS" is its own code,
  // while "RN 7 0 12" gives "RN".
  return text.substr(0, text.find(' '));
}

}  // namespace

// ---- router_host ------------------------------------------------------------------------

router_host::router_host(router_answers router) : router_(router) {}

// No value means no reply, which hostCommand turns into null. That covers every code but SD and
// RN, and an RN whose three numbers cannot be read.
std::optional<std::string> router_host::answerFor(const std::string& command) const {
  const std::string code = commandCode(command);
  if (code == "SD") {
    if (command == "SD 'VUR SDI Router'" && router_.deviceReply != nullptr) {
      return std::string(router_.deviceReply);
    }
    return std::nullopt;
  }
  if (code == "RN" && router_.namesKnown) {
    // Skips the code and reads the numbers: "RN 7 0 12" gives device 7, database 0, index 12 and
    // the answer "Src 12". The device is read but not compared, and the index has no upper limit.
    std::istringstream fields(command.substr(2));
    long device = 0;
    long database = 0;
    long index = 0;
    if (fields >> device >> database >> index) {
      return std::string(database == 0   ? "Src "
                         : database == 1 ? "Dst "
                                         : "Name ") +
             std::to_string(index);
    }
  }
  return std::nullopt;
}

// ---- steps ------------------------------------------------------------------------------

std::string step::describe() const {
  switch (what) {
    case kind::control:
      return "control '" + control + "' of panel '" + panel + "' with '" + message + "'";
    case kind::revertive:
      return "revertive " + std::to_string(device) + "/" + std::to_string(index) + "=" +
             std::to_string(value);
    case kind::tick:
      return "tick of timer " + std::to_string(value);
    case kind::query:
      return "query " + (queryText ? "'" + *queryText + "'" : std::string("null"));
    case kind::raw:
      // A raw step keeps its code in index and its value in value; a tick keeps the timer number
      // in value.
      return "code " + std::to_string(index);
    case kind::destroy:
      return "destroy";
  }
  return "?";
}

void step::applyTo(loaded_module& module) const {
  switch (what) {
    case kind::control:
      module.control(panel, control, message);
      break;
    case kind::revertive:
      module.revertive(device, index, value, text);
      break;
    case kind::tick:
      module.tick(value);
      break;
    case kind::query:
      // The answer has already been handed back inside query, so a failure here leaves nothing
      // unreleased.
      if (const std::optional<std::string> answer =
              module.query(queryText ? queryText->c_str() : nullptr)) {
        ADD_FAILURE() << describe() << " was answered with \"" << *answer << "\"";
      }
      break;
    case kind::raw:
      module.raw(index, value);
      break;
    case kind::destroy:
      module.destroy();
      break;
  }
}

step choose(const char* list, int index) {
  // Index 12 gives "select=12" and -1 gives "select=-1". The temporary string lives until the call
  // returns, and by then controlEvent has copied it into the step.
  return controlEvent("1", list, ("select=" + std::to_string(index)).c_str());
}

step press(const char* button) {
  return controlEvent("1", button, "press");
}

step controlEvent(const char* panel, const char* control, const char* message) {
  step s;
  s.what = step::kind::control;
  s.panel = panel;
  s.control = control;
  s.message = message;
  return s;
}

step revertive(int device, int index, int value, const char* text) {
  step s;
  s.what = step::kind::revertive;
  s.device = device;
  s.index = index;
  s.value = value;
  s.text = text;
  return s;
}

step tick(int timerId) {
  step s;
  s.what = step::kind::tick;
  s.value = timerId;
  return s;
}

step query(std::optional<std::string> text) {
  step s;
  s.what = step::kind::query;
  // A missing text is kept as such and later sent as null, while an empty one is sent as an empty
  // text.
  s.queryText = std::move(text);
  return s;
}

step rawEvent(int code, std::intptr_t value) {
  step s;
  s.what = step::kind::raw;
  s.index = code;
  // The step stores an int, so the value must fit in one to reach the panel unchanged.
  s.value = static_cast<int>(value);
  return s;
}

step destroyPanel() {
  step s;
  s.what = step::kind::destroy;
  return s;
}

void apply(loaded_module& module, const std::vector<step>& steps) {
  for (const step& s : steps) {
    // Adds the description of the step to any failure raised while it runs, including those from
    // the monitor or the host.
    SCOPED_TRACE(s.describe());
    s.applyTo(module);
  }
}

std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    // Each text ends with a line break, the last one too, so an empty list gives an empty string
    // and differs from a list holding one empty text.
    joined += '\n';
  }
  return joined;
}

}  // namespace moduletest
