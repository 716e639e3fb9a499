/*
 * Answers the module's commands from the profile alone and records the text of each one it is
 * asked to execute. A reply the module must hand back is a heap copy made by `give` and held in
 * `replies_` until a release names its address; the other non-null answers are fixed texts that
 * never enter that map. What is left in `replies_` is therefore what the module has not returned.
 */
#include "plausible_host.h"

#include <cstring>

#include "panelhost/command_parser.h"

namespace panelhost {

namespace {

// What the host returns for commands whose reply the module does not read; it stays the
// host's, so one text serves them all.
char keptReply[] = "";
char panelShown[] = "1";

}  // namespace

char* plausible_host::give(const std::string& text) {
  std::unique_ptr<char[]> reply(new char[text.size() + 1]);
  std::memcpy(reply.get(), text.c_str(), text.size() + 1);
  char* given = reply.get();
  // Keyed by address, not content: two equal texts are two replies, each released by its own
  // pointer.
  replies_[given] = std::move(reply);
  return given;
}

char* plausible_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    if (text != nullptr) {
      // Frees the copy. An address that is not in the map, such as that of a fixed text, changes
      // nothing.
      replies_.erase(text);
    }
    return nullptr;
  }
  if (code != kHostCommandExecute || text == nullptr) {
    return nullptr;
  }
  // Recorded before parsing, so a text that does not parse is listed too.
  commands_.emplace_back(text);
  const parse_result parsed = parseCommand(text);
  if (!parsed.ok) {
    return keptReply;  // answered as every command whose reply the module does not read
  }
  const host_command& command = parsed.command;
  switch (command.kind) {
    case command_kind::device_lookup: {
      const device_config* device = profile_.router.byName(command.name);
      return device == nullptr ? nullptr : give(std::to_string(device->device));
    }
    case command_kind::name_lookup: {
      const std::string* name =
          namesKnown ? profile_.router.entryName(command.device, command.database, command.index)
                     : nullptr;
      return name == nullptr ? nullptr : give(*name);
    }
    case command_kind::list_controls:
      return give("");
    case command_kind::text_get:
      return give("value=0");
    case command_kind::panel_show:
      return panelShown;
    case command_kind::text_put:
    case command_kind::control_enable:
    case command_kind::control_disable:
    case command_kind::route:
    case command_kind::revertives_register:
    case command_kind::revertives_poll:
    case command_kind::timer:
    case command_kind::script_stopped:
      break;
  }
  return keptReply;
}

}  // namespace panelhost
