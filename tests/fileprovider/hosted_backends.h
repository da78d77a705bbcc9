#pragma once

#include "conformance/conformance_backend.h"

#include <memory>
#include <vector>

namespace extension_test {

// How the conformance suite reaches a domain: the replica's own calls in this process, or system calls
// on a mount of it.
enum class Reach { replica, mount };

// The suite's backends: a host in this process serving one domain, once over the tests' in-memory
// extension, once over the real extension talking to the fake server.
std::vector<conformance::BackendMaker> hostedBackends(Reach reach);

} // namespace extension_test
