#include "program_run.h"

#include "platform/foundation/files.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace extension_test {

int runProgramWritingTo(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                        const std::optional<std::filesystem::path>& workingFolder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (workingFolder) {
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder->c_str());
    }
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    int failed = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + arguments.front());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& workingFolder) {
    namespace files = platform::foundation::files;
    // A file, not a pipe: a program writing much never waits for a reader.
    auto outputFile = files::makeTemporaryFile(files::temporaryDirectory(), "program-output");
    ProgramRun run;
    try {
        run.exitCode = runProgramWritingTo(arguments, outputFile, workingFolder);
    } catch (...) {
        files::remove(outputFile);
        throw;
    }
    run.output = files::readFile(outputFile);
    files::remove(outputFile);
    return run;
}

} // namespace extension_test
