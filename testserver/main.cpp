#include "testserver/control_client.h"
#include "testserver/control_file.h"
#include "testserver/demo_system.h"
#include "testserver/test_server.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* usageText = R"(usage: ormvale-testserver [--port N] [--token T]...
       ormvale-testserver --demo [--port N]
       ormvale-testserver --demo [--port N] --touch PATH | --revoke-tokens | --pause | --resume

A fake Ormvale server on 127.0.0.1 that runs until SIGINT or SIGTERM. It prints the port it serves on;
without --port, or with 0, it picks a free one.

  --token T        the sync API accepts the bearer token T
  --demo           the demo system: a sample company drive, a discovery document naming the system
                   "Demo" and a sign-in page in the browser; prints the system address
                   (http://127.0.0.1:PORT) on the first line instead of the port

Commands to the running demo, from a second invocation of the same user:
  --touch PATH     change the file at PATH ("Finance/Budget 2024.csv"): new contents and version,
                   which reach clients through the change feed
  --revoke-tokens  refuse every access and refresh token issued so far; a new sign-in works
  --pause          drop every connection unanswered, as if the server were down
  --resume         answer again after --pause
  --port N         the demo that serves on port N; needed only when several run
)";

struct Options {
    std::optional<int> port;
    std::vector<std::string> tokens;
    bool demo = false;
    std::optional<nlohmann::json> command; // for a running demo
};

[[noreturn]] void usage() {
    std::cerr << usageText;
    std::exit(2);
}

int portNumber(const char* text) {
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || port < 0 || port > 65535) {
        usage();
    }
    return int(port);
}

void setCommand(Options& options, nlohmann::json command) {
    if (options.command) {
        usage();
    }
    options.command = std::move(command);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        bool hasValue = i + 1 < argc;
        if (argument == "--help") {
            std::cout << usageText;
            std::exit(0);
        } else if (argument == "--demo") {
            options.demo = true;
        } else if (argument == "--revoke-tokens") {
            setCommand(options, {{"command", "revoke_tokens"}});
        } else if (argument == "--pause" || argument == "--resume") {
            setCommand(options, {{"command", std::string(argument.substr(2))}});
        } else if (argument == "--touch" && hasValue) {
            setCommand(options, {{"command", "touch"}, {"path", argv[++i]}});
        } else if (argument == "--port" && hasValue) {
            options.port = portNumber(argv[++i]);
        } else if (argument == "--token" && hasValue) {
            options.tokens.emplace_back(argv[++i]);
        } else {
            usage();
        }
    }
    if (options.command && (!options.demo || !options.tokens.empty())) {
        usage();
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

void waitForTermination(const sigset_t& signals) {
    int received = 0;
    sigwait(&signals, &received);
}

std::string doneSentence(const nlohmann::json& command, const nlohmann::json& answer) {
    const std::string name = command.at("command");
    if (name == "touch") {
        return command.at("path").get<std::string>() + " is now version " +
               std::to_string(answer.at("version").get<std::int64_t>()) + ".";
    }
    if (name == "revoke_tokens") {
        return "Every token issued so far is refused now.";
    }
    return name == "pause" ? "The demo server does not answer now." : "The demo server answers again.";
}

int sendCommand(const Options& options) {
    try {
        auto answer =
            testserver::sendControlCommand(testserver::control_file::find(options.port), *options.command);
        std::cout << doneSentence(*options.command, answer) << std::endl;
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "ormvale-testserver: " << error.what() << std::endl;
        return 1;
    }
}

void describeDemo(const testserver::TestServer& server) {
    std::cerr << "The demo system " << testserver::DemoSystem::name << " serves at " << server.baseUrl()
              << ".\nSign in there with Ormvale Drive; change a file on the server with:\n"
              << "  ormvale-testserver --demo --touch \"Finance/Budget 2024.csv\"\n"
              << "Stop it with Ctrl-C.\n";
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (options.command) {
        return sendCommand(options);
    }
    // Blocked before the server starts its threads, so only sigwait below ever takes these signals.
    sigset_t signals = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        testserver::TestServer server(options.port.value_or(0));
        for (const auto& token : options.tokens) {
            server.acceptToken(token);
        }
        if (!options.demo) {
            std::cout << server.port() << std::endl;
            waitForTermination(signals);
            return 0;
        }
        testserver::DemoSystem::start(server);
        testserver::control_file::Published published({server.port(), ::getpid(), server.openControlRoad()});
        std::cout << server.baseUrl() << std::endl;
        describeDemo(server);
        waitForTermination(signals);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "ormvale-testserver: " << error.what() << std::endl;
        return 1;
    }
}
