#pragma once

#include "testserver/test_server.h"

namespace testserver {

// Turns a fresh server into the demo system a person can sign in to: the demo drive (demo_drive.h), a
// discovery document naming the system "Demo", and the sign-in page in the browser.
struct DemoSystem {
    static constexpr const char* name = "Demo";

    static void start(TestServer& server);
};

} // namespace testserver
