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

#include "module_driver.h"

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
class router_host final : public testsupport::answering_host {
 public:
  explicit router_host(router_answers router = {});

 private:
  std::optional<std::string> answerFor(const std::string& command) const override;

  router_answers router_;
};

// This build's panel module, loaded for one test as testsupport::loaded_module says.
class loaded_module : public testsupport::loaded_module {
 public:
  explicit loaded_module(router_host* host, const std::string& basePath = "")
      : testsupport::loaded_module(testsupport::hostPath(VUR_MODULE_PATH), host, basePath) {}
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
