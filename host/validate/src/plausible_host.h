// The host that validate gives the module (behind the contract monitor): it answers every
// command the way a configured panel host would, without any of the simulator's state.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panel_profile.h"
#include "vexa/script_host.h"

namespace panelhost {

class plausible_host final : public script_host {
 public:
  // `profile` must outlive the host.
  explicit plausible_host(const panel_profile& profile) : profile_(profile) {}
  plausible_host(const plausible_host&) = delete;
  plausible_host& operator=(const plausible_host&) = delete;

  int hostInterfaceVersion() const override { return 1; }
  // SD answers the number of a device of the profile's router (null for another name), RN
  // its names (null for another device, database or index, and while names are unknown),
  // XI "", TG "value=0", PS and every other command (one that does not parse included) a
  // non-null text that stays the host's.
  char* hostCommand(const char* text, int code) override;

  // Whether RN finds a name; the random soak switches it.
  bool namesKnown = true;

  const std::vector<std::string>& commands() const { return commands_; }
  // Replies still out that the module had to hand back.
  std::size_t outstanding() const { return replies_.size(); }

 private:
  char* give(const std::string& text);

  const panel_profile& profile_;
  std::vector<std::string> commands_;
  std::map<const char*, std::unique_ptr<char[]>> replies_;
};

}  // namespace panelhost
