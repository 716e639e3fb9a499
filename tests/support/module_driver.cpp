/*
 * Each event method turns its arguments into the data pointer and code that notify takes, plus a
 * text that names the event in a failure. deliver then picks one of two routes: through the
 * contract monitor when the panel was given a host, or straight to the script when it was not.
 * query takes the same two routes by itself because it needs the answer back. In the other
 * direction, the panel's commands reach hostCommand, which records them and owns the replies it
 * allocates until they are released.
 */
#include "module_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "contract_report.h"
#include "panelhost/event_records.h"
#include "vexa/load_vexa_client_script.h"

namespace testsupport {

// In a Windows build "/tmp/a.dll" becomes "Z:/tmp/a.dll"; an empty path, or one that does not
// start with a slash, comes back unchanged.
std::string hostPath(const std::string& path) {
#ifdef _WIN32
  // Under Wine the build hands us a Unix path; its root is drive Z:.
  if (!path.empty() && path[0] == '/') {
    return "Z:" + path;
  }
#endif
  return path;
}

// ---- answering_host ---------------------------------------------------------------------

char* answering_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    // A release passes the reply's own address as `text`, and the map looks it up by address, not
    // by content. Returning here keeps releases out of the transcript.
    readReplies_.erase(text);
    return nullptr;
  }
  const std::string command(text);
  transcript_.push_back(command);
  if (!vexaReplyHandedBack(text)) {
    return keptReply_;
  }
  const std::optional<std::string> answer = answerFor(command);
  if (!answer) {
    return nullptr;
  }
  std::unique_ptr<char[]> buffer(new char[answer->size() + 1]);
  std::memcpy(buffer.get(), answer->c_str(), answer->size() + 1);
  char* given = buffer.get();
  // The map owns the buffer from here on; moving the unique_ptr does not change the address in
  // `given`.
  readReplies_[given] = std::move(buffer);
  return given;
}

// ---- loaded_module ----------------------------------------------------------------------

loaded_module::loaded_module(const std::string& path, answering_host* host,
                             const std::string& basePath) {
  std::string error;
  library_ = panelhost::module_library::open(path, error);
  if (!library_) {
    ADD_FAILURE() << error;
    return;
  }
  if (host != nullptr) {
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

// The order matters: the panel's code lives in the library, so the panel goes first and the
// library last. The monitor is asked for its findings after destroy, so that they cover the
// deletion too.
loaded_module::~loaded_module() {
  destroy();
  if (monitor_ != nullptr) {
    EXPECT_TRUE(monitor_->clean()) << testsupport::contractReport(*monitor_);
  }
  monitor_.reset();
  library_.reset();
}

// A second call does nothing, so a test may delete the panel early and still let the destructor
// run.
void loaded_module::destroy() {
  if (monitor_ != nullptr) {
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
    ADD_FAILURE() << what << " delivered to a panel that does not exist";
    return;
  }
  EXPECT_EQ(script_->notify(data, code), nullptr) << what;
}

void loaded_module::control(const std::string& panel, const std::string& control,
                            const std::string& message) {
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
  deliver(panelhost::numberAsData(timerId), kEventTimer,
          "notify code 4 (timer " + std::to_string(timerId) + ")");
}

std::optional<std::string> loaded_module::query(const char* text) {
  const std::string what = std::string("notify code 3 (") +
                           (text != nullptr ? "'" + std::string(text) + "'" : "null") + ")";
  const std::string release = "notify code 5 (answer to " + what + ")";
  std::string copy = text != nullptr ? text : "";
  // For an empty question this points at the terminator of `copy`, so the panel can tell it from a
  // null one.
  char* data = text != nullptr ? &copy[0] : nullptr;
  if (monitor_ != nullptr) {
    // Raw, so that an empty answer is told from none; the monitor still checks the release.
    const char* answer = monitor_->notifyRaw(data, kEventQuery, what);
    if (answer == nullptr) {
      return std::nullopt;
    }
    // Copied before the release below, after which the panel may free the buffer.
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
  deliver(reinterpret_cast<void*>(value), code,
          "notify code " + std::to_string(code) + " (value " + std::to_string(value) + ")");
}

}  // namespace testsupport
