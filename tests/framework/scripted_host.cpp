/*
 * Looks up each command text in the scripted replies, logs it, and hands out a heap copy that
 * stays owned here until a call with the release code passes its pointer back.
 */
#include "scripted_host.h"

#include <utility>

namespace fwtest {

void scripted_host::reply(const std::string& command, std::optional<std::string> text) {
  scripted_[command] = std::move(text);
}

void scripted_host::clear() {
  commands_.clear();
  timeline_.clear();
}

char* scripted_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    given_.erase(text);
    return nullptr;
  }
  const std::string command(text);
  commands_.push_back(command);
  timeline_.push_back(command);

  const auto scripted = scripted_.find(command);
  const std::optional<std::string> answer =
      scripted != scripted_.end() ? scripted->second : std::optional<std::string>("ok");
  if (!answer) {
    return nullptr;
  }
  std::vector<char> buffer(answer->c_str(), answer->c_str() + answer->size() + 1);
  char* given = buffer.data();
  // Moving the vector keeps its heap block, so the pointer taken beforehand stays valid as key and
  // reply.
  given_.emplace(given, std::move(buffer));
  return given;
}

}  // namespace fwtest
