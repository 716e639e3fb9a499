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
bool parseNameLookup(const char* text, long& device, long& database, long& index) {
  char* end = nullptr;
  device = std::strtol(text + 2, &end, 10);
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
    if (text != nullptr) {
      replies_.erase(text);
    }
    return nullptr;
  }
  if (code != kHostCommandExecute || text == nullptr) {
    return nullptr;
  }
  commands_.emplace_back(text);
  const std::string command(text, std::min<std::size_t>(std::strlen(text), 2));
  if (command == "SD") {
    const std::string name(text);
    const std::size_t open = name.find('\'');
    const std::size_t close = name.rfind('\'');
    const device_config* device =
        open == std::string::npos || close <= open
            ? nullptr
            : profile_.router.byName(name.substr(open + 1, close - open - 1));
    return device == nullptr ? nullptr : give(std::to_string(device->device));
  }
  if (command == "RN") {
    long number = 0;
    long database = 0;
    long index = 0;
    if (!namesKnown || !parseNameLookup(text, number, database, index) || number < 1 ||
        number > 65535) {
      return nullptr;
    }
    const device_config* device = profile_.router.byNumber(static_cast<int>(number));
    const std::vector<std::string>* names = device == nullptr ? nullptr
                                            : database == 0   ? &device->sourceNames
                                            : database == 1   ? &device->destinationNames
                                                              : nullptr;
    if (names == nullptr || index < 1 || static_cast<unsigned long>(index) > names->size()) {
      return nullptr;
    }
    return give((*names)[static_cast<std::size_t>(index - 1)]);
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
