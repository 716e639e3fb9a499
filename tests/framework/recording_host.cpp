/*
 * Plays the host's side of the command boundary and keeps a ledger of the replies it gives out. A
 * command is logged, answered from the script or with "ok", and its reply entered under its
 * address as owed or kept. A hand-back looks that address up and settles the entry. Each new
 * command, and the end of the host, first reports what is still owed.
 */
#include "recording_host.h"

#include <gtest/gtest.h>

#include <cstring>

namespace fwtest {

recording_host::~recording_host() {
  checkNothingOwed("when the host went away");
}

void recording_host::reply(const std::string& command, std::optional<std::string> text) {
  scripted_[command] = std::move(text);
}

// Empties the logs only; scripted replies and debts stay, so a reply owed before the call is still
// reported later.
void recording_host::clear() {
  commands_.clear();
  timeline_.clear();
}

std::size_t recording_host::owed() const {
  std::size_t count = nullReplyOwedBy_.size();
  for (const auto& entry : given_) {
    if (entry.second.state == reply_state::owed) {
      ++count;
    }
  }
  return count;
}

char* recording_host::hostCommand(const char* text, int code) {
  // Comes before the null check below, because a null text is a valid hand-back with this code.
  if (code == kHostCommandRelease) {
    release(const_cast<char*>(text));
    return nullptr;
  }
  if (code != kHostCommandExecute) {
    ADD_FAILURE() << "hostCommand called with code " << code << " (only 0 and 5 exist), text "
                  << (text != nullptr ? text : "(null)");
    return nullptr;
  }
  if (text == nullptr) {
    ADD_FAILURE() << "hostCommand(null, 0): a command needs a text";
    return nullptr;
  }
  const std::string command(text);
  checkNothingOwed("before the command \"" + command + "\"");
  commands_.push_back(command);
  timeline_.push_back(command);

  std::optional<std::string> answer = "ok";
  const auto scripted = scripted_.find(command);
  if (scripted != scripted_.end()) {
    answer = scripted->second;
  }
  const bool read = vexaReplyHandedBack(command.c_str());
  if (!answer) {
    if (vexaNullReplyHandedBack(command.c_str())) {
      nullReplyOwedBy_.push_back(command);
    }
    return nullptr;
  }
  given_reply entry;
  // The extra character is the closing NUL: "7 3" takes four.
  entry.buffer.assign(answer->c_str(), answer->c_str() + answer->size() + 1);
  entry.command = command;
  entry.state = read ? reply_state::owed : reply_state::kept;
  // The address must be taken before the move empties entry. Moving a vector keeps its storage, so
  // the pointer stays good as key and as reply.
  char* buffer = entry.buffer.data();
  given_.emplace(buffer, std::move(entry));
  return buffer;
}

void recording_host::release(char* text) {
  if (text == nullptr) {
    if (nullReplyOwedBy_.empty()) {
      ADD_FAILURE() << "a null reply was handed back, but no \"RN\" reply was null";
      return;
    }
    // A null pointer does not say which command it answers, so it settles the oldest debt.
    nullReplyOwedBy_.erase(nullReplyOwedBy_.begin());
    return;
  }
  // Looks up the address without reading through it, so a foreign pointer does no harm. A pointer
  // into the middle of a reply counts as foreign too.
  const auto found = given_.find(text);
  if (found == given_.end()) {
    ADD_FAILURE() << "a pointer was handed back that this host never gave";
    return;
  }
  given_reply& entry = found->second;
  switch (entry.state) {
    case reply_state::kept:
      ADD_FAILURE() << "the reply to \"" << entry.command
                    << "\" was handed back; it stays the host's";
      return;
    case reply_state::returned:
      ADD_FAILURE() << "the reply to \"" << entry.command << "\" was handed back twice";
      return;
    case reply_state::owed:
      // The NUL stays in place, so the overwritten reply is still a readable string.
      std::memset(text, '#', std::strlen(text));
      entry.state = reply_state::returned;
      return;
  }
}

void recording_host::checkNothingOwed(const std::string& when) {
  for (auto& entry : given_) {
    if (entry.second.state == reply_state::owed) {
      ADD_FAILURE() << "the reply to \"" << entry.second.command << "\" was not handed back "
                    << when;
      // A late hand-back of this reply is then reported as a second one.
      entry.second.state = reply_state::returned;  // report each breach once
    }
  }
  for (const std::string& command : nullReplyOwedBy_) {
    ADD_FAILURE() << "the null reply to \"" << command << "\" was not handed back " << when;
  }
  nullReplyOwedBy_.clear();
}

}  // namespace fwtest
