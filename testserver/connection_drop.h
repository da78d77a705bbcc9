#pragma once

namespace testserver {

// Shuts down this process's accepted TCP socket between the two ports, so the peer sees the connection
// end without an answer. Nothing happens when no such socket is open.
void dropConnection(int localPort, int remotePort);

} // namespace testserver
