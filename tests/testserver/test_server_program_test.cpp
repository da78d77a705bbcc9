#include "http_call.h"

#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using testserver::testing::perform;

// The program, started with its output on a pipe; killed and reaped when it goes.
class RunningProgram {
public:
    explicit RunningProgram(std::vector<std::string> arguments) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        arguments.insert(arguments.begin(), TESTSERVER_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid_, TESTSERVER_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        output_ = pipeFds[0];
        if (failed != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " TESTSERVER_PROGRAM);
        }
    }
    ~RunningProgram() {
        if (pid_ > 0) {
            terminate();
        }
        ::close(output_);
    }

    std::string firstLine() {
        std::string line;
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    // The wait status after SIGTERM.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    int output_ = -1;
};

TEST(TestServerProgram, ServesOnThePortItPrintsAndAcceptsTheGivenTokens) {
    RunningProgram program({"--token", "first", "--token", "second"});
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
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TestServerProgram, RefusesUnknownArguments) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--verbose"}, {"--port"}, {"--port", "x"}}) {
        SCOPED_TRACE(arguments.front());
        RunningProgram program(arguments);
        EXPECT_EQ(program.firstLine(), "");
        int status = program.terminate();
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

} // namespace
