#pragma once

#include "platform/foundation/unique_fd.h"

#include <cstdint>
#include <stdexcept>

namespace platform::network {

class NetlinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kernel's routing messages (rtnetlink).
namespace routeNetlink {

// A socket that hears the kernel's messages of the link and IPv4/IPv6 route groups; it never blocks.
foundation::UniqueFd openEventSocket();

// Reads and drops every message waiting on an event socket; they only say that something changed.
void drain(int eventSocket);

// Whether the main routing table has a default route (IPv4 or IPv6) over an interface that is up and
// running (administratively up and with a carrier). Asks the kernel afresh on a socket of its own.
// Throws NetlinkError when the kernel cannot be asked.
bool hasDefaultRouteOverUpInterface();

} // namespace routeNetlink

} // namespace platform::network
