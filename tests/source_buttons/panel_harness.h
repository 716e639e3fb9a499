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

#include "module_driver.h"

namespace sourcebuttons {

// What the host answers. Every RN d 0 i is "Camera i", every RN d 1 i is "Out i".
struct host_answers {
  // Reply to TG '1' 'Dest' 'destination'; null: no reply.
  const char* destinationReply = "destination=34";
  // Reply to SD 'VUR SDI Router'; null: no reply.
  const char* deviceReply = "7";
};

class answering_host final : public testsupport::answering_host {
 public:
  explicit answering_host(host_answers answers = {}) : answers_(answers) {}

 private:
  std::optional<std::string> answerFor(const std::string& command) const override;

  host_answers answers_;
};

// The source buttons module loaded for one test, with the base path "/panels", as
// testsupport::loaded_module says.
class loaded_panel : public testsupport::loaded_module {
 public:
  explicit loaded_panel(answering_host* host);

  void press(const std::string& button) { control("1", button, "press=1"); }
  std::optional<std::string> query(const std::string& text) {
    return testsupport::loaded_module::query(text.c_str());
  }
};

// Texts one a line, so that a failed comparison shows a line diff.
std::string lines(const std::vector<std::string>& texts);

}  // namespace sourcebuttons
