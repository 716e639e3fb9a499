// The host behind the contract monitor in framework tests: answers each command with the
// reply a test scripted for it and records every command text in order. The monitor in
// front of it checks what the module does with the replies.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vexa/script_host.h"

namespace fwtest {

class scripted_host final : public script_host {
 public:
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

 private:
  std::map<std::string, std::optional<std::string>> scripted_;
  // Replies given and not released; not new[], so an allocation probe sees only the module's.
  std::map<const char*, std::vector<char>> given_;
  std::vector<std::string> commands_;
  std::vector<std::string> timeline_;
};

}  // namespace fwtest
