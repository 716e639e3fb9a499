// The host that validate gives the module (behind the contract monitor): it answers every
// command the way a configured panel host would, without any of the simulator's state, and
// counts what the panel did with it, so that a check can say what it exercised.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel_profile.h"
#include "panelhost/command_parser.h"
#include "vexa/script_host.h"

namespace panelhost {

// A revertive the host owes the panel: for a route (RC) to a registered destination, and
// for each destination of a poll (RP).
struct owed_revertive {
  int device = 0;
  int index = 0;   // the destination
  int source = 0;  // the source on it now
};

class plausible_host final : public script_host {
 public:
  // The most revertives owed, registrations, crosspoints and timers held, and destinations
  // of one poll answered; beyond them the panel's commands are still counted, not kept.
  static constexpr std::size_t kMaxKept = 64;
  static constexpr int kMaxPolled = 16;

  // `profile` must outlive the host.
  explicit plausible_host(const panel_profile& profile);
  plausible_host(const plausible_host&) = delete;
  plausible_host& operator=(const plausible_host&) = delete;

  int hostInterfaceVersion() const override { return 1; }
  // SD answers the number of a device of the profile's router (null for another name), RN
  // its names (null for another device, database or index, and while names are unknown),
  // XI "", TG what `run` answers from the control's properties (the layout's, then those
  // the panel set with TP; null before PS, or for a control the layout lacks), PS and every
  // other command (one that does not parse included) a non-null text that stays the host's.
  char* hostCommand(const char* text, int code) override;

  // The operator chose entry `index` of `list` (a list of the layout): TG then answers it
  // as its "select", as run's host does.
  void recordChoice(const std::string& list, int index);

  // Whether RN finds a name; the random soak switches it.
  bool namesKnown = true;

  const std::vector<std::string>& commands() const { return commands_; }
  // Replies still out that the module had to hand back.
  std::size_t outstanding() const { return replies_.size(); }

  // Whether the panel registered destination `index` of `device` (RR, until AS).
  bool registered(int device, int index) const;
  // The first destination of each registration, as (device, index).
  std::vector<std::pair<int, int>> registrations() const;
  // The timers the panel runs now (ET with an interval, until stopped).
  const std::vector<int>& timers() const { return timers_; }
  // The revertives owed since the last call, taken.
  std::vector<owed_revertive> takeRevertives();

  std::size_t routesSent() const { return routesSent_; }

 private:
  struct registration {
    int device;
    int first;
    int last;
  };
  // What the host does for each command of the language (commandForms()): an answer, or
  // none (null for a reply the module reads, the host's own empty text for the others).
  using command_handler = std::optional<std::string> (plausible_host::*)(const host_command& c);
  struct command_row {
    command_kind kind;
    command_handler run;
  };
  static const command_row& commandRow(command_kind kind);

  char* give(const std::string& text);
  std::optional<std::string> deviceLookup(const host_command& c);
  std::optional<std::string> nameLookup(const host_command& c);
  std::optional<std::string> listControls(const host_command& c);
  std::optional<std::string> textGet(const host_command& c);
  std::optional<std::string> panelShow(const host_command& c);
  std::optional<std::string> textPut(const host_command& c);
  std::optional<std::string> controlSwitch(const host_command& c);
  std::optional<std::string> route(const host_command& c);
  std::optional<std::string> revertivesRegister(const host_command& c);
  std::optional<std::string> revertivesPoll(const host_command& c);
  std::optional<std::string> timerSet(const host_command& c);
  std::optional<std::string> scriptStopped(const host_command& c);

  const panel_profile& profile_;
  std::vector<profile_control> controls_;
  bool shown_ = false;
  std::vector<std::string> commands_;
  std::map<const char*, std::unique_ptr<char[]>> replies_;
  std::vector<registration> registrations_;
  std::vector<int> timers_;
  std::vector<owed_revertive> owed_;
  std::map<std::pair<int, int>, int> crosspoints_;  // (device, destination) to source
  std::size_t routesSent_ = 0;
};

}  // namespace panelhost
