// Drives the real panel module file as the panel host does: loads it by path and, with the
// contract monitor as the panel's host, creates the panel through the exported factory,
// delivers events through notify and deletes it through its vexa_client_callback pointer.
// The monitor checks the boundary's rules as they happen; behind it a router host answers
// and records every command the panel sends.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panelhost/contract_monitor.h"
#include "panelhost/module_library.h"
#include "vexa/script_host.h"
#include "vexa/vexa_client_callback.h"

namespace moduletest {

// What the router side of the host knows.
struct router_answers {
  // Reply to SD 'VUR SDI Router'; null: the host gives no reply.
  const char* deviceReply = "7";
  // RN d 0 i answers "Src i", RN d 1 i answers "Dst i"; false: every RN gets no reply.
  bool namesKnown = true;
};

// Answers as a panel host configured with `router` would and records every command text in
// order. It sits behind the contract monitor, which hands it only well-formed commands and
// releases of its own read replies.
class router_host final : public script_host {
 public:
  explicit router_host(router_answers router = {});

  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override;

  // Every command text, in the order the module sent them.
  const std::vector<std::string>& transcript() const { return transcript_; }
  void clearTranscript() { transcript_.clear(); }

 private:
  std::optional<std::string> answerFor(const std::string& command) const;

  router_answers router_;
  std::vector<std::string> transcript_;
  std::map<const char*, std::unique_ptr<char[]>> readReplies_;  // given, not yet released
  // The reply to every other command (PS needs one as its success flag); it stays the host's.
  char keptReply_[3] = "OK";
};

// A loaded module with its panel object, for one test. Loads the module file and creates
// the panel for `host` with `basePath`, the contract monitor between them; on destruction
// deletes the panel if it is still alive, expects the monitor to have found nothing, and
// unloads the module. A null `host` gives the panel a null host and no monitor. A failure
// to load is reported to the test and leaves ok() false.
class loaded_module {
 public:
  explicit loaded_module(router_host* host, const std::string& basePath = "");
  ~loaded_module();
  loaded_module(const loaded_module&) = delete;
  loaded_module& operator=(const loaded_module&) = delete;

  bool ok() const { return created_; }

  // Each delivery expects null back from notify (all codes but 3).
  void control(const std::string& panel, const std::string& control, const std::string& message);
  void revertive(int device, int index, int value, const std::string& text);
  void tick(int timerId);
  // Code 3; a non-null answer is copied, handed back with code 5 and returned.
  std::optional<std::string> query(const char* text);
  // Any other code, with `value` carried in the pointer as codes 4 and 7 do.
  void raw(int code, std::intptr_t value);
  // Deletes the panel now; the host sees "AS".
  void destroy();

 private:
  void deliver(void* data, int code, const std::string& what);

  std::unique_ptr<panelhost::module_library> library_;
  std::unique_ptr<panelhost::contract_monitor> monitor_;  // null without a host
  vexa_client_callback* script_ = nullptr;                // the panel without a host
  bool created_ = false;
};

// One event of a table row, as the operator or the host produces it. A query step fails
// the test when the panel answers it: this panel has nothing to answer with.
struct step {
  enum class kind { control, revertive, tick, query, raw, destroy };
  kind what = kind::control;
  std::string panel;
  std::string control;
  std::string message;
  int device = 0;
  int index = 0;
  int value = 0;
  std::string text;
  std::optional<std::string> queryText;

  std::string describe() const;
  void applyTo(loaded_module& module) const;
};

// A choice in the list "Sources" or "Destinations" of panel "1" (-1: no entry chosen).
step choose(const char* list, int index);
// A button of panel "1" pressed.
step press(const char* button);
// A control event of any panel and control, with its message.
step controlEvent(const char* panel, const char* control, const char* message);
step revertive(int device, int index, int value, const char* text);
step tick(int timerId);
step query(std::optional<std::string> text);
step rawEvent(int code, std::intptr_t value);
step destroyPanel();

// Runs `steps` in order on `module`.
void apply(loaded_module& module, const std::vector<step>& steps);

// Joins texts one a line, so that a failed comparison shows a line diff.
std::string lines(const std::vector<std::string>& texts);

// Concatenates lists of commands or of steps, for rows built from common sequences.
template <typename T>
std::vector<T> seq(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const std::vector<T>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

}  // namespace moduletest
