#pragma once

#include <set>

namespace testserver {

// Shuts down this process's accepted TCP socket between the two ports, so the peer sees the connection
// end without an answer. Nothing happens when no such socket is open.
void dropConnection(int localPort, int remotePort);

// Shuts down every accepted socket on the local port whose peer's port is not kept.
void dropConnectionsExcept(int localPort, const std::set<int>& keptRemotePorts);

} // namespace testserver
