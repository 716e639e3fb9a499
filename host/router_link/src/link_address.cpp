/*
 * Cuts the text at its last colon, checks the port's digits and range, and sets both outputs only
 * once everything has passed.
 */
#include "panelhost/link_address.h"

namespace panelhost {

bool splitAddress(const std::string& address, std::string& host, std::uint16_t& port) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= address.size()) {
    return false;
  }
  const std::string digits = address.substr(colon + 1);
  // At most five digits keeps std::stoul from overflowing; "99999" still converts and then fails
  // the range check.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long value = std::stoul(digits);
  if (value == 0 || value > 65535) {
    return false;
  }
  std::string name = address.substr(0, colon);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  host = name;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace panelhost
