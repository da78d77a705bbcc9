#pragma once

#include <string>

namespace testserver {

// True for an IPv4 address in 127.0.0.0/8, the IPv6 address ::1, or an IPv4-mapped loopback address, as
// text (no brackets). Host names are never loopback here: nothing is looked up.
bool isLoopbackAddress(const std::string& address);

} // namespace testserver
