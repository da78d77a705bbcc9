#include "testserver/test_server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    int port = 0;
    std::vector<std::string> tokens;
};

[[noreturn]] void usage() {
    std::cerr << "usage: ormvale-testserver [--port N] [--token T]...\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (i + 1 >= argc) {
            usage();
        }
        if (argument == "--port") {
            char* end = nullptr;
            long port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                usage();
            }
            options.port = int(port);
        } else if (argument == "--token") {
            options.tokens.emplace_back(argv[++i]);
        } else {
            usage();
        }
    }
    return options;
}

sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // Blocked before the server starts its threads, so only sigwait below ever takes these signals.
    sigset_t signals = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    testserver::TestServer server(options.port);
    for (const auto& token : options.tokens) {
        server.acceptToken(token);
    }
    std::cout << server.port() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
