#include "module_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "panelhost/event_records.h"
#include "vexa/load_vexa_client_script.h"

#ifndef VUR_MODULE_PATH
#error "VUR_MODULE_PATH must name the module file under test"
#endif

namespace moduletest {

namespace {

std::string commandCode(const std::string& text) {
  return text.substr(0, text.find(' '));
}

std::string modulePath() {
  std::string path = VUR_MODULE_PATH;
#ifdef _WIN32
  // Under Wine the build hands us a Unix path; its root is drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
#endif
  return path;
}

}  // namespace

// ---- recording_host ---------------------------------------------------------------------

recording_host::recording_host(router_config router) : router_(std::move(router)) {}

recording_host::~recording_host() {
  requireReadRepliesBack("when the host shut down");
  if (inCall_) {
    violation("call-bracketing", "the host shut down inside " + call_);
  }
}

void recording_host::violation(const std::string& check, const std::string& detail) {
  ADD_FAILURE() << "[" << check << "] during " << (call_.empty() ? "no call" : call_) << ": "
                << detail;
}

void recording_host::beginCall(const std::string& what, bool destroying) {
  call_ = what;
  inCall_ = true;
  destroying_ = destroying;
  endSessionCount_ = 0;
}

void recording_host::endCall() {
  requireReadRepliesBack("when the call returned");
  if (destroying_ && endSessionCount_ != 1) {
    violation("destructor-sends-AS", "expected \"AS\" once from the destructor, got it " +
                                         std::to_string(endSessionCount_) + " times");
  }
  inCall_ = false;
  destroying_ = false;
}

void recording_host::requireReadRepliesBack(const std::string& when) {
  for (const auto& entry : replies_) {
    if (entry.second.kind == reply_kind::read) {
      violation("reply-handed-back-once",
                "the reply to \"" + entry.second.command + "\" was not handed back " + when);
    }
  }
  for (const std::string& command : pendingNullNames_) {
    violation("reply-handed-back-once",
              "the null reply to \"" + command + "\" was not handed back " + when);
  }
  // Report each missing hand-back once; forget the buffers the module still holds.
  for (auto it = replies_.begin(); it != replies_.end();) {
    it = it->second.kind == reply_kind::read ? replies_.erase(it) : std::next(it);
  }
  pendingNullNames_.clear();
}

char* recording_host::hostCommand(const char* text, int code) {
  if (!inCall_) {
    violation("calls-only-inside-a-call", "hostCommand outside any call into the module");
  }
  if (code == kHostCommandRelease) {
    takeBack(text);
    return nullptr;
  }
  if (code != kHostCommandExecute) {
    violation("command-code", "code " + std::to_string(code) + " (only 0 and 5 exist)" +
                                  (text != nullptr ? std::string(" with \"") + text + "\"" : ""));
    return nullptr;
  }
  if (text == nullptr) {
    violation("command-text", "a null command text");
    return nullptr;
  }
  const std::string command(text);
  if (endSessionCount_ > 0) {
    violation("nothing-after-AS", "\"" + command + "\" came after \"AS\"");
  }
  requireReadRepliesBack("before the next command \"" + command + "\"");
  transcript_.push_back(command);
  return execute(command);
}

char* recording_host::execute(const std::string& command) {
  const std::string code = commandCode(command);
  if (code == "AS") {
    ++endSessionCount_;
    if (!destroying_) {
      violation("AS-only-from-destructor", "\"AS\" outside the destructor");
    }
    return give(command, "OK", reply_kind::kept);
  }
  if (vexaReplyHandedBack(command.c_str())) {
    const std::optional<std::string> answer = answerFor(command);
    if (!answer) {
      if (vexaNullReplyHandedBack(command.c_str())) {
        pendingNullNames_.push_back(command);
      }
      return nullptr;
    }
    return give(command, *answer, reply_kind::read);
  }
  // The host answers every other command too (PS needs it as its success flag); these
  // replies stay the host's, so any hand-back of them is a fault.
  return give(command, "OK", reply_kind::kept);
}

std::optional<std::string> recording_host::answerFor(const std::string& command) const {
  const std::string code = commandCode(command);
  if (code == "SD") {
    if (command == "SD 'VUR SDI Router'" && router_.deviceReply != nullptr) {
      return std::string(router_.deviceReply);
    }
    return std::nullopt;
  }
  if (code == "RN" && router_.namesKnown) {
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

char* recording_host::give(const std::string& command, const std::string& text, reply_kind kind) {
  std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  char* handed = buffer.get();
  replies_[handed] = reply{std::move(buffer), kind, command};
  return handed;
}

void recording_host::takeBack(const char* text) {
  if (text == nullptr) {
    if (pendingNullNames_.empty()) {
      violation("no-unknown-hand-back", "a null reply handed back where none was given");
    } else {
      pendingNullNames_.erase(pendingNullNames_.begin());
    }
    return;
  }
  const auto found = replies_.find(text);
  if (found == replies_.end()) {
    violation("no-unknown-hand-back",
              "a pointer handed back that this host never gave out (or took back already)");
    return;
  }
  if (found->second.kind == reply_kind::kept) {
    violation("kept-replies-stay-the-hosts",
              "the reply to \"" + found->second.command + "\" was handed back");
    return;
  }
  // Trash it before letting go, so a module that kept the pointer reads rubbish.
  std::memset(found->second.buffer.get(), '#', std::strlen(found->second.buffer.get()));
  replies_.erase(found);
}

// ---- loaded_module ----------------------------------------------------------------------

loaded_module::loaded_module(recording_host* host, const std::string& basePath) : host_(host) {
  std::string error;
  library_ = panelhost::module_library::open(modulePath(), error);
  if (!library_) {
    ADD_FAILURE() << error;
    return;
  }
  if (host_ != nullptr) {
    host_->beginCall("load_vexa_client_script");
  }
  script_ = library_->factory()(host_, basePath.c_str());
  if (host_ != nullptr) {
    host_->endCall();
  }
  if (script_ == nullptr) {
    ADD_FAILURE() << "load_vexa_client_script returned null";
  }
}

loaded_module::~loaded_module() {
  destroy();
  library_.reset();
}

void loaded_module::destroy() {
  if (script_ == nullptr) {
    return;
  }
  if (host_ != nullptr) {
    host_->beginCall("delete", /*destroying=*/true);
  }
  vexaDeleteScript(script_);
  script_ = nullptr;
  if (host_ != nullptr) {
    host_->endCall();
  }
}

char* loaded_module::deliver(void* data, int code, const std::string& what) {
  if (script_ == nullptr) {
    ADD_FAILURE() << what << " delivered to a panel that does not exist";
    return nullptr;
  }
  if (host_ != nullptr) {
    host_->beginCall(what);
  }
  char* result = script_->notify(data, code);
  if (host_ != nullptr) {
    host_->endCall();
  }
  return result;
}

void loaded_module::control(const std::string& panel, const std::string& control,
                            const std::string& message) {
  panelhost::control_event_data event(panel, control, message);
  const std::string what =
      "notify code 2 (panel '" + panel + "', control '" + control + "', '" + message + "')";
  EXPECT_EQ(deliver(event.record(), kEventControl, what), nullptr) << what;
}

void loaded_module::revertive(int device, int index, int value, const std::string& text) {
  revertive_record record = panelhost::makeRevertive(device, index, value, text);
  const std::string what = "notify code 1 (device " + std::to_string(device) + ", index " +
                           std::to_string(index) + ", value " + std::to_string(value) + ")";
  EXPECT_EQ(deliver(&record, kEventRevertive, what), nullptr) << what;
  // The record is the host's again; the module must not have kept it.
  std::memset(&record, 0xA5, sizeof record);
}

void loaded_module::tick(int timerId) {
  const std::string what = "notify code 4 (timer " + std::to_string(timerId) + ")";
  EXPECT_EQ(deliver(panelhost::numberAsData(timerId), kEventTimer, what), nullptr) << what;
}

std::optional<std::string> loaded_module::query(const char* text) {
  const std::string what = std::string("notify code 3 (") +
                           (text != nullptr ? "'" + std::string(text) + "'" : "null") + ")";
  std::string copy = text != nullptr ? text : "";
  char* answer = deliver(text != nullptr ? &copy[0] : nullptr, kEventQuery, what);
  if (answer == nullptr) {
    return std::nullopt;
  }
  std::string result(answer);
  EXPECT_EQ(deliver(answer, kEventReleaseAnswer, "notify code 5 (answer to " + what + ")"),
            nullptr);
  return result;
}

void loaded_module::raw(int code, std::intptr_t value) {
  const std::string what =
      "notify code " + std::to_string(code) + " (value " + std::to_string(value) + ")";
  EXPECT_EQ(deliver(reinterpret_cast<void*>(value), code, what), nullptr) << what;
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
  s.queryText = std::move(text);
  return s;
}

step rawEvent(int code, std::intptr_t value) {
  step s;
  s.what = step::kind::raw;
  s.index = code;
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
    SCOPED_TRACE(s.describe());
    s.applyTo(module);
  }
}

std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    joined += text;
    joined += '\n';
  }
  return joined;
}

}  // namespace moduletest
