// What a message of panelhost's network parts (the web page, the Ember+ link) says of a
// network error: a port in use, or a listen the system refuses, in clear words; on Windows
// any other error of the system in Windows' own text, since Asio's there may be a mere
// "asio.system error".
#pragma once

#include <asio.hpp>
#include <string>

#include "panelhost/system_error_text.h"

namespace panelhost {

inline std::string networkErrorText(const asio::error_code& ec) {
  if (ec == asio::error::address_in_use) {
    return "the port is in use by another program";
  }
  if (ec == asio::error::access_denied) {
    return "the system does not let this program use the port";
  }
#ifdef _WIN32
  if (ec.category() == asio::system_category()) {
    return systemErrorText(static_cast<unsigned long>(ec.value()));
  }
#endif
  return ec.message();
}

}  // namespace panelhost
