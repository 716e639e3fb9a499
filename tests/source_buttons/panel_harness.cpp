/*
 * Answers the panel's property, router and name requests with canned replies, and loads the module
 * under test with that host behind it. A command without an answer gives an empty optional, which
 * stands for no reply.
 */
#include "panel_harness.h"

#include <gtest/gtest.h>

#include <sstream>

#ifndef SOURCE_BUTTONS_MODULE
#error "SOURCE_BUTTONS_MODULE must name the module file under test"
#endif

namespace sourcebuttons {

std::optional<std::string> answering_host::answerFor(const std::string& command) const {
  const char* reply = nullptr;
  if (command == "TG '1' 'Dest' 'destination'") {
    reply = answers_.destinationReply;
  } else if (command == "SD 'VUR SDI Router'") {
    reply = answers_.deviceReply;
  } else if (command.rfind("RN ", 0) == 0) {
    // "RN 7 1 34" is read after its first three characters as 7, 1 and 34 and gives "Out 34". If
    // the three numbers cannot be read, there is no reply.
    std::istringstream fields(command.substr(3));
    int device = 0;
    int database = 0;
    int index = 0;
    if (fields >> device >> database >> index) {
      return (database == 0 ? "Camera " : "Out ") + std::to_string(index);
    }
  }
  if (reply == nullptr) {
    return std::nullopt;
  }
  return std::string(reply);
}

loaded_panel::loaded_panel(answering_host* host)
    : testsupport::loaded_module(testsupport::hostPath(SOURCE_BUTTONS_MODULE), host, "/panels") {}

std::string lines(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) {
    all += text + "\n";
  }
  return all;
}

}  // namespace sourcebuttons
