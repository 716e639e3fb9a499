// How the simulator quotes a text in its messages.
#pragma once

#include <string>

namespace panelhost {

// `text` in double quotes, whole and as it is (a reply, a name, an expected value).
inline std::string quote(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace panelhost
