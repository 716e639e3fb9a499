// Drives a panel module file as the panel host does: loads it by path and, with the contract
// monitor as the panel's host, creates the panel through the exported factory, delivers
// events through notify and deletes it through its vexa_client_callback pointer. Behind the
// monitor an answering host replies and records every command the panel sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panelhost/contract_monitor.h"
#include "panelhost/module_library.h"
#include "vexa/script_host.h"
#include "vexa/vexa_client_callback.h"

namespace testsupport {

// A module file's path as the build names it, for the program under test: under Wine a
// Unix path is given its drive Z:.
std::string hostPath(const std::string& path);

// Records every command text in order and answers each with answerFor; a reply it gives is
// the panel's to hand back, the reply to a command that hands none back stays the host's.
// It sits behind the contract monitor, which hands it only well-formed commands and
// releases of its own replies.
class answering_host : public script_host {
 public:
  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) final;

  // Every command text, in the order the module sent them.
  const std::vector<std::string>& transcript() const { return transcript_; }
  void clearTranscript() { transcript_.clear(); }

 protected:
  ~answering_host() = default;  // as script_host's: never deleted through the interface

  // The reply to `command`; none: the host gives no reply.
  virtual std::optional<std::string> answerFor(const std::string& command) const = 0;

 private:
  std::vector<std::string> transcript_;
  std::map<const char*, std::unique_ptr<char[]>> readReplies_;  // given, not yet released
  // The reply to every other command (PS needs one as its success flag); it stays the host's.
  char keptReply_[3] = "OK";
};

// A loaded module with its panel object, for one test. Loads the module file at `path` and
// creates the panel for `host` with `basePath`, the contract monitor between them; on
// destruction deletes the panel if it is still alive, expects the monitor to have found
// nothing, and unloads the module. A null `host` gives the panel a null host and no monitor.
// A failure to load is reported to the test and leaves ok() false. `host` must outlive it.
class loaded_module {
 public:
  loaded_module(const std::string& path, answering_host* host, const std::string& basePath);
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

}  // namespace testsupport
