// A panel host for framework tests: answers each command with a scripted reply, records
// every command text in order, and fails the running test when the module breaks a rule of
// the boundary:
// - the reply to "SD", "XI", "TG" or "RN" must come back with code 5 exactly once, before
//   the next command; "RN" hands back its null reply too;
// - the reply to "PS" and to every other command is never handed back;
// - no pointer comes back that this host did not give, and no code but 0 and 5 is used.
// The destructor checks that nothing is still owed. A reply handed back is overwritten at
// once but kept until the host goes, so a module that reads it afterwards sees '#'s and a
// second hand-back of the same pointer is still recognised.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vexa/script_host.h"

namespace fwtest {

class recording_host final : public script_host {
 public:
  recording_host() = default;
  ~recording_host();
  recording_host(const recording_host&) = delete;
  recording_host& operator=(const recording_host&) = delete;

  int hostInterfaceVersion() const override { return 1; }
  char* hostCommand(const char* text, int code) override;

  // The reply to one exact command text; nullopt gives a null reply. Commands without a
  // scripted reply get a non-null one, so that a reply wrongly handed back shows.
  void reply(const std::string& command, std::optional<std::string> text);

  // Command texts sent with code 0, in order.
  const std::vector<std::string>& commands() const { return commands_; }
  // The commands and the notes, in order.
  const std::vector<std::string>& timeline() const { return timeline_; }
  void note(const std::string& marker) { timeline_.push_back(marker); }
  void clear();

  // Read replies (and null RN replies) given out and not yet handed back.
  std::size_t owed() const;

 private:
  enum class reply_state { owed, kept, returned };
  struct given_reply {
    std::vector<char> buffer;  // not new[], so an allocation probe sees only the module's
    std::string command;
    reply_state state;
  };

  void release(char* text);
  void checkNothingOwed(const std::string& when);

  std::map<std::string, std::optional<std::string>> scripted_;
  std::map<const char*, given_reply> given_;
  std::vector<std::string> commands_;
  std::vector<std::string> timeline_;
  std::vector<std::string> nullReplyOwedBy_;  // RN commands whose null reply is owed
};

}  // namespace fwtest
