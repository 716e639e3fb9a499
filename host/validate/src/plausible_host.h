// The host that validate gives the module (behind the contract monitor): it answers every
// command the way a configured panel host would, without any of the simulator's state.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexa/script_host.h"

namespace panelhost {

class plausible_host final : public script_host {
 public:
  plausible_host() = default;
  plausible_host(const plausible_host&) = delete;
  plausible_host& operator=(const plausible_host&) = delete;

  int hostInterfaceVersion() const override { return 1; }
  // SD answers "7", RN "Source i" / "Destination i" (or null while names are unknown),
  // XI "", TG "value=0", PS and every other command a non-null text that stays the host's.
  char* hostCommand(const char* text, int code) override;

  // Whether RN finds a name; the random soak switches it.
  bool namesKnown = true;

  const std::vector<std::string>& commands() const { return commands_; }
  // Replies still out that the module had to hand back.
  std::size_t outstanding() const { return replies_.size(); }
  // Code 5 texts that were no reply of this host (the monitor lets none through).
  int unknownReleases() const { return unknownReleases_; }

 private:
  char* give(const std::string& text);

  std::vector<std::string> commands_;
  std::map<const char*, std::unique_ptr<char[]>> replies_;
  int unknownReleases_ = 0;
};

}  // namespace panelhost
