#include "panel_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "contract_report.h"
#include "panelhost/event_records.h"

#ifndef SOURCE_BUTTONS_MODULE
#error "SOURCE_BUTTONS_MODULE must name the module file under test"
#endif

namespace sourcebuttons {

namespace {

std::string modulePath() {
  std::string path = SOURCE_BUTTONS_MODULE;
#ifdef _WIN32
  // Under Wine the build hands us a Unix path; its root is drive Z:.
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
  }
#endif
  return path;
}

}  // namespace

char* answering_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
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
  readReplies_[given] = std::move(buffer);
  return given;
}

std::optional<std::string> answering_host::answerFor(const std::string& command) const {
  const char* reply = nullptr;
  if (command == "TG '1' 'Dest' 'destination'") {
    reply = answers_.destinationReply;
  } else if (command == "SD 'VUR SDI Router'") {
    reply = answers_.deviceReply;
  } else if (command.rfind("RN ", 0) == 0) {
    std::istringstream fields(command.substr(3));
    int device = 0;
    int database = 0;
    int index = 0;
    if (fields >> device >> database >> index) {
      return (database == 0 ? "Camera " : "Out ") + std::to_string(index);
    }
  }
  if (reply == nullptr) {
    return std::nullopt;
  }
  return std::string(reply);
}

loaded_panel::loaded_panel(answering_host* host) {
  std::string error;
  library_ = panelhost::module_library::open(modulePath(), error);
  if (!library_) {
    ADD_FAILURE() << error;
    return;
  }
  if (host != nullptr) {
    monitor_ = std::make_unique<panelhost::contract_monitor>(*host);
    created_ = monitor_->create(library_->factory(), "/panels");
  } else {
    script_ = library_->factory()(nullptr, "/panels");
    created_ = script_ != nullptr;
  }
  if (!created_) {
    ADD_FAILURE() << "load_vexa_client_script returned null";
  }
}

loaded_panel::~loaded_panel() {
  if (monitor_ != nullptr) {
    if (monitor_->alive()) {
      monitor_->destroy();
    }
    EXPECT_TRUE(monitor_->clean()) << testsupport::contractReport(*monitor_);
  } else if (script_ != nullptr) {
    vexaDeleteScript(script_);
  }
  monitor_.reset();
  library_.reset();
}

void loaded_panel::control(const std::string& panel, const std::string& control,
                           const std::string& message) {
  panelhost::control_event_data event(panel, control, message);
  const std::string what = "control '" + control + "' of panel '" + panel + "'";
  if (monitor_ != nullptr) {
    monitor_->notify(event.record(), kEventControl, what);
  } else if (script_ != nullptr) {
    EXPECT_EQ(script_->notify(event.record(), kEventControl), nullptr) << what;
  }
}

void loaded_panel::revertive(int device, int index, int value, const std::string& text) {
  revertive_record record = panelhost::makeRevertive(device, index, value, text);
  const std::string what = "revertive " + std::to_string(device) + " " + std::to_string(index);
  if (monitor_ != nullptr) {
    monitor_->notify(&record, kEventRevertive, what);
  } else if (script_ != nullptr) {
    EXPECT_EQ(script_->notify(&record, kEventRevertive), nullptr) << what;
  }
}

void loaded_panel::tick(int timerId) {
  const std::string what = "tick " + std::to_string(timerId);
  if (monitor_ != nullptr) {
    monitor_->notify(panelhost::numberAsData(timerId), kEventTimer, what);
  } else if (script_ != nullptr) {
    EXPECT_EQ(script_->notify(panelhost::numberAsData(timerId), kEventTimer), nullptr) << what;
  }
}

std::optional<std::string> loaded_panel::query(const std::string& text) {
  std::string copy = text;
  const std::string what = "query '" + text + "'";
  if (monitor_ == nullptr) {
    ADD_FAILURE() << what << " needs a host";
    return std::nullopt;
  }
  // Raw, so that an empty answer is told from none; the monitor still checks the hand-back.
  char* answer = monitor_->notifyRaw(&copy[0], kEventQuery, what);
  if (answer == nullptr) {
    return std::nullopt;
  }
  std::string result(answer);
  monitor_->notifyRaw(answer, kEventReleaseAnswer, "hand-back of " + what);
  return result;
}

std::string lines(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) {
    all += text + "\n";
  }
  return all;
}

}  // namespace sourcebuttons
