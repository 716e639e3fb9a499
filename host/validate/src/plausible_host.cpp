#include "plausible_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace panelhost {

namespace {

// What the host returns for commands whose reply the module does not read; it stays the
// host's, so one text serves them all.
char keptReply[] = "";
char panelShown[] = "1";

// The fields of "RN d b i", or false when the text is not of that form.
bool parseNameLookup(const char* text, long& database, long& index) {
  char* end = nullptr;
  std::strtol(text + 2, &end, 10);
  database = std::strtol(end, &end, 10);
  index = std::strtol(end, &end, 10);
  return *end == '\0';
}

}  // namespace

char* plausible_host::give(const std::string& text) {
  std::unique_ptr<char[]> reply(new char[text.size() + 1]);
  std::memcpy(reply.get(), text.c_str(), text.size() + 1);
  char* given = reply.get();
  replies_[given] = std::move(reply);
  return given;
}

char* plausible_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    if (text != nullptr && replies_.erase(text) == 0) {
      ++unknownReleases_;
    }
    return nullptr;
  }
  if (code != kHostCommandExecute || text == nullptr) {
    return nullptr;
  }
  commands_.emplace_back(text);
  const std::string command(text, std::min<std::size_t>(std::strlen(text), 2));
  if (command == "SD") {
    return give("7");
  }
  if (command == "RN") {
    long database = 0;
    long index = 0;
    if (!namesKnown || !parseNameLookup(text, database, index)) {
      return nullptr;
    }
    return give((database == 0 ? "Source " : "Destination ") + std::to_string(index));
  }
  if (command == "XI") {
    return give("");
  }
  if (command == "TG") {
    return give("value=0");
  }
  if (command == "PS") {
    return panelShown;
  }
  return keptReply;
}

}  // namespace panelhost
