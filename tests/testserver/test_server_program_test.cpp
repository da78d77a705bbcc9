/*
 * Runs the server as a separate program and checks its command line from outside: the printed
 * port, the tokens it accepts and its exit codes.
 */
#include "http_call.h"
#include "running_program.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

using testserver::testing::perform;
using testserver::testing::RunningProgram;

TEST(TestServerProgram, ServesOnThePortItPrintsAndAcceptsTheGivenTokens) {
    RunningProgram program({"--token", "first", "--token", "second"});
    // Blocks until the program has printed its first line, so the requests start only once the
    // port is known.
    const std::string port = program.firstLine();
    ASSERT_FALSE(port.empty());
    struct Case {
        const char* token;
        long status;
    };
    const Case cases[] = {{"first", 200}, {"second", 200}, {"third", 401}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        auto answer = perform({.url = "http://127.0.0.1:" + port + "/api/sync/state",
                               .headers = {std::string("Authorization: Bearer ") + c.token}});
        EXPECT_EQ(answer.status, c.status);
    }
    int status = program.terminate();
    // SIGTERM has to lead to a normal exit with 0, not to death by the signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TestServerProgram, RefusesUnknownArguments) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--verbose"}, {"--port"}, {"--port", "x"}}) {
        SCOPED_TRACE(arguments.front());
        RunningProgram program(arguments);
        EXPECT_EQ(program.firstLine(), "");
        // The 2 must be the program's own exit code: a death by SIGTERM would fail the WIFEXITED
        // check.
        int status = program.terminate();
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

} // namespace
