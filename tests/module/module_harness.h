// Drives the real panel module file as the panel host does: loads it by path, creates the
// panel through the exported factory, delivers events through notify and deletes it through
// its vexa_client_callback pointer. The host side records every command the panel sends and
// checks the ownership rules of the boundary as they happen.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panelhost/module_library.h"
#include "vexa/script_host.h"
#include "vexa/vexa_client_callback.h"

namespace moduletest {

// What the router side of the host knows.
struct router_config {
  // Reply to SD 'VUR SDI Router'; null: the host gives no reply.
  const char* deviceReply = "7";
  // RN d 0 i answers "Src i", RN d 1 i answers "Dst i"; false: every RN gets no reply.
  bool namesKnown = true;
};

// A host that plays the router, records every command text in order and fails the running
// test on the first breach of each rule of the boundary:
// - the replies of SD, XI, TG and RN go back with code 5 exactly once, before the next
//   command and before the call into the module returns (RN's null reply too);
// - the replies of PS and of every other command are never handed back;
// - no pointer comes back that this host did not give out, and codes are 0 or 5 only;
// - "AS" comes once, from the destructor, and nothing follows it.
// Every reply is a fresh buffer; one handed back is overwritten and freed at once, so a
// module that still reads it is caught by the sanitizer builds.
class recording_host final : public script_host {
 public:
  explicit recording_host(router_config router = {});
  ~recording_host();
  recording_host(const recording_host&) = delete;
  recording_host& operator=(const recording_host&) = delete;

  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override;

  // Every command text, in the order the module sent them.
  const std::vector<std::string>& transcript() const { return transcript_; }
  void clearTranscript() { transcript_.clear(); }

  // Brackets each call into the module; the end checks that every read reply came back.
  void beginCall(const std::string& what, bool destroying = false);
  void endCall();

 private:
  enum class reply_kind { read, kept };
  struct reply {
    std::unique_ptr<char[]> buffer;
    reply_kind kind;
    std::string command;
  };

  void violation(const std::string& check, const std::string& detail);
  char* execute(const std::string& text);
  char* give(const std::string& command, const std::string& text, reply_kind kind);
  void takeBack(const char* text);
  void requireReadRepliesBack(const std::string& when);
  std::optional<std::string> answerFor(const std::string& command) const;

  router_config router_;
  std::vector<std::string> transcript_;
  std::map<const char*, reply> replies_;       // every reply still out
  std::vector<std::string> pendingNullNames_;  // RN commands whose null reply is not back yet
  std::string call_;
  bool inCall_ = false;
  bool destroying_ = false;
  int endSessionCount_ = 0;
};

// A loaded module with its panel object, for one test. Loads the module file, creates the
// panel for `host` (which may be null) with `basePath`, and on destruction deletes the panel
// if it is still alive and then unloads the module. A failure to load is reported to the
// test and leaves ok() false.
class loaded_module {
 public:
  explicit loaded_module(recording_host* host, const std::string& basePath = "");
  ~loaded_module();
  loaded_module(const loaded_module&) = delete;
  loaded_module& operator=(const loaded_module&) = delete;

  bool ok() const { return script_ != nullptr; }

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
  char* deliver(void* data, int code, const std::string& what);

  recording_host* host_;
  std::unique_ptr<panelhost::module_library> library_;
  vexa_client_callback* script_ = nullptr;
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
