// Drives the source buttons module file as the panel host does: loads it by path, creates the
// panel through the exported factory with the contract monitor as its host, delivers events
// through notify and deletes it. Behind the monitor a host answers from a layout property
// and a router, and records every command the panel sends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panelhost/contract_monitor.h"
#include "panelhost/module_library.h"
#include "vexa/script_host.h"

namespace sourcebuttons {

// What the host answers. Every RN d 0 i is "Camera i", every RN d 1 i is "Out i".
struct host_answers {
  // Reply to TG '1' 'Dest' 'destination'; null: no reply.
  const char* destinationReply = "destination=34";
  // Reply to SD 'VUR SDI Router'; null: no reply.
  const char* deviceReply = "7";
};

class answering_host final : public script_host {
 public:
  explicit answering_host(host_answers answers = {}) : answers_(answers) {}

  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override;

  const std::vector<std::string>& transcript() const { return transcript_; }
  void clearTranscript() { transcript_.clear(); }

 private:
  std::optional<std::string> answerFor(const std::string& command) const;

  host_answers answers_;
  std::vector<std::string> transcript_;
  std::map<const char*, std::unique_ptr<char[]>> readReplies_;  // given, not yet handed back
  char keptReply_[3] = "OK";                                    // PS's success flag
};

// The module loaded and its panel created for one test; on destruction the panel is deleted
// and the monitor must have found nothing. A null host gives the panel none and no monitor.
class loaded_panel {
 public:
  explicit loaded_panel(answering_host* host);
  ~loaded_panel();
  loaded_panel(const loaded_panel&) = delete;
  loaded_panel& operator=(const loaded_panel&) = delete;

  bool ok() const { return created_; }
  void control(const std::string& panel, const std::string& control, const std::string& message);
  void press(const std::string& button) { control("1", button, "press=1"); }
  void revertive(int device, int index, int value, const std::string& text);
  void tick(int timerId);
  // The answer to a query (code 3), copied and handed back with code 5; none for null.
  std::optional<std::string> query(const std::string& text);

 private:
  std::unique_ptr<panelhost::module_library> library_;
  std::unique_ptr<panelhost::contract_monitor> monitor_;
  vexa_client_callback* script_ = nullptr;  // the panel without a host
  bool created_ = false;
};

// Texts one a line, so that a failed comparison shows a line diff.
std::string lines(const std::vector<std::string>& texts);

}  // namespace sourcebuttons
