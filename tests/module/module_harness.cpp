/*
 * Loads the module under test, creates its panel and turns test steps into the notify calls a host
 * would make. A step built by one of the free functions is run by apply, which calls the matching
 * loaded_module method; that packs the event data and passes it to deliver, or for a query to
 * notify directly. With a host, these calls go through the contract monitor, and the commands the
 * panel sends in return end in router_host, which records and answers them. Without a host, the
 * panel is called directly and only the results are checked. The panel must be deleted before the
 * monitor and the library go.
 */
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

std::string modulePath() {
  std::string path = VUR_MODULE_PATH;
#ifdef _WIN32
  // Under Wine the build hands us a Unix path; its root is drive Z:.
  if (!path.empty() && path[0] == '/') {
    // For example "/build/panel.dll" becomes "Z:/build/panel.dll".
    path = "Z:" + path;
  }
#endif
  return path;
}

}  // namespace

// ---- router_host ------------------------------------------------------------------------

router_host::router_host(router_answers router) : router_(router) {}

// A release frees a read reply and is not recorded; any other code counts as a command, which is
// recorded first, so that the transcript also holds commands that get no answer.
char* router_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    // The map is keyed by address, not by text, so this frees exactly the buffer that was given
    // out. An address it does not hold changes nothing.
    readReplies_.erase(text);
    return nullptr;
  }
  const std::string command(text);
  transcript_.push_back(command);
  // Only replies the module hands back get a buffer of their own. The rest share keptReply_, which
  // must never enter the map.
  if (!vexaReplyHandedBack(text)) {
    return keptReply_;
  }
  const std::optional<std::string> answer = answerFor(command);
  if (!answer) {
    return nullptr;
  }
  std::unique_ptr<char[]> buffer(new char[answer->size() + 1]);
  std::memcpy(buffer.get(), answer->c_str(), answer->size() + 1);
  // The address is taken before the move, which leaves buffer null. The map then owns the reply
  // until its release, or until the host is destroyed.
  char* given = buffer.get();
  readReplies_[given] = std::move(buffer);
  return given;
}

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

// ---- loaded_module ----------------------------------------------------------------------

loaded_module::loaded_module(router_host* host, const std::string& basePath) {
  std::string error;
  library_ = panelhost::module_library::open(modulePath(), error);
  if (!library_) {
    ADD_FAILURE() << error;
    // created_ stays false, and the destructor copes with the null members this leaves.
    return;
  }
  if (host != nullptr) {
    // The monitor is given to the factory's panel as its host and passes commands on to *host, so
    // the host must outlive this object.
    monitor_ = std::make_unique<panelhost::contract_monitor>(*host);
    created_ = monitor_->create(library_->factory(), basePath.c_str());
  } else {
    script_ = library_->factory()(nullptr, basePath.c_str());
    created_ = script_ != nullptr;
  }
  if (!created_) {
    ADD_FAILURE() << "load_vexa_client_script returned null";
  }
}

loaded_module::~loaded_module() {
  // The order matters: deleting the panel may still send commands, which the monitor must see
  // before its verdict is read. The library goes last, because the code of the panel lives in it.
  destroy();
  if (monitor_ != nullptr) {
    EXPECT_TRUE(monitor_->clean()) << testsupport::contractReport(*monitor_);
  }
  monitor_.reset();
  library_.reset();
}

void loaded_module::destroy() {
  if (monitor_ != nullptr) {
    // Makes a second call harmless, as when a destroy step ran and the destructor follows; without
    // a monitor, setting script_ to null does the same.
    if (monitor_->alive()) {
      monitor_->destroy();
    }
    return;
  }
  if (script_ != nullptr) {
    vexaDeleteScript(script_);
    script_ = nullptr;
  }
}

void loaded_module::deliver(void* data, int code, const std::string& what) {
  if (monitor_ != nullptr) {
    // The monitor reports a panel that does not exist and a result other than null.
    monitor_->notify(data, code, what);
    return;
  }
  if (script_ == nullptr) {
    // Reported as a test failure rather than called through a null pointer, so a step placed after
    // a destroy step shows up by name.
    ADD_FAILURE() << what << " delivered to a panel that does not exist";
    return;
  }
  EXPECT_EQ(script_->notify(data, code), nullptr) << what;
}

void loaded_module::control(const std::string& panel, const std::string& control,
                            const std::string& message) {
  // A local object, so that the record stays valid until notify has returned.
  panelhost::control_event_data event(panel, control, message);
  deliver(event.record(), kEventControl,
          "notify code 2 (panel '" + panel + "', control '" + control + "', '" + message + "')");
}

void loaded_module::revertive(int device, int index, int value, const std::string& text) {
  revertive_record record = panelhost::makeRevertive(device, index, value, text);
  deliver(&record, kEventRevertive,
          "notify code 1 (device " + std::to_string(device) + ", index " + std::to_string(index) +
              ", value " + std::to_string(value) + ")");
}

void loaded_module::tick(int timerId) {
  // The timer number travels in the pointer value itself; there is no memory behind it.
  deliver(panelhost::numberAsData(timerId), kEventTimer,
          "notify code 4 (timer " + std::to_string(timerId) + ")");
}

std::optional<std::string> loaded_module::query(const char* text) {
  const std::string what = std::string("notify code 3 (") +
                           (text != nullptr ? "'" + std::string(text) + "'" : "null") + ")";
  const std::string release = "notify code 5 (answer to " + what + ")";
  std::string copy = text != nullptr ? text : "";
  // notify takes a writable pointer, hence the copy. A null text goes out as null, which differs
  // from an empty text.
  char* data = text != nullptr ? &copy[0] : nullptr;
  if (monitor_ != nullptr) {
    // Raw, so that an empty answer is told from none; the monitor still checks the release.
    const char* answer = monitor_->notifyRaw(data, kEventQuery, what);
    if (answer == nullptr) {
      return std::nullopt;
    }
    // The answer is copied before code 5 gives it back, after which it must not be read.
    std::string result(answer);
    monitor_->notifyRaw(const_cast<char*>(answer), kEventReleaseAnswer, release);
    return result;
  }
  if (script_ == nullptr) {
    ADD_FAILURE() << what << " delivered to a panel that does not exist";
    return std::nullopt;
  }
  char* answer = script_->notify(data, kEventQuery);
  if (answer == nullptr) {
    return std::nullopt;
  }
  std::string result(answer);
  EXPECT_EQ(script_->notify(answer, kEventReleaseAnswer), nullptr) << release;
  return result;
}

void loaded_module::raw(int code, std::intptr_t value) {
  // The value becomes the pointer as it is, so this suits only codes that do not read memory
  // through it.
  deliver(reinterpret_cast<void*>(value), code,
          "notify code " + std::to_string(code) + " (value " + std::to_string(value) + ")");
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
