// The address of an outside router as the options and the router configuration give it.
#pragma once

#include <cstdint>
#include <string>

namespace panelhost {

// Splits "host:port" (an IPv6 host in brackets, "[::1]:9000") into its host and its port,
// 1 to 65535. False, nothing set, when `address` is not of that form.
bool splitAddress(const std::string& address, std::string& host, std::uint16_t& port);

}  // namespace panelhost
