#include "authorization_form.h"
#include "http_call.h"
#include "platform/foundation/files.h"
#include "running_program.h"
#include "tests/platform/permission_bits.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testserver::testing;

constexpr const char* budget = "Finance/Budget 2024.csv";

// Each test has a runtime folder of its own, so demos of tests running at once never meet.
class DemoProgram : public ::testing::Test {
protected:
    DemoProgram() : runtime(platform::foundation::files::makeTemporaryDirectory("demo-program")) {}
    ~DemoProgram() override { fs::remove_all(runtime); }

    std::vector<std::string> environment() const { return {"XDG_RUNTIME_DIR=" + runtime.string()}; }
    std::unique_ptr<RunningProgram> startDemo(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), "--demo");
        return std::make_unique<RunningProgram>(arguments, environment());
    }
    FinishedProgram command(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "--demo");
        return runProgram(arguments, environment());
    }
    fs::path controlFolder() const { return runtime / "ormvale-testserver"; }

    static HttpAnswer api(const std::string& address, const std::string& target, const std::string& token) {
        return perform({.url = address + "/api/" + target, .headers = {"Authorization: Bearer " + token}});
    }
    // The key of the entry with the name among the collection's children.
    static std::string childKey(const std::string& address, const std::string& token, const std::string& key,
                                const std::string& name) {
        const json listing = json::parse(api(address, "sync/children?key=" + key, token).body);
        for (const auto& child : listing.at("data").at("children")) {
            if (child.at("name") == name) {
                return child.at("key");
            }
        }
        return "";
    }

    fs::path runtime;
};

TEST_F(DemoProgram, PrintsItsAddressAndPublishesItsControlRoadPrivately) {
    auto demo = startDemo();
    const std::string address = demo->firstLine();
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_TRUE(address.starts_with(prefix)) << address;
    const std::string port = address.substr(prefix.size());
    ASSERT_TRUE(!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) << address;
    auto document = json::parse(perform({.url = address + "/.well-known/ormvale-desktop"}).body);
    EXPECT_EQ(document.at("name"), "Demo");
    EXPECT_EQ(document.at("api_base"), address + "/api/");

    const fs::path file = controlFolder() / ("demo-" + port + ".json");
    EXPECT_EQ(permissionBitsOf(controlFolder()), 0700u);
    EXPECT_EQ(permissionBitsOf(file), 0600u);
    auto published = json::parse(platform::foundation::files::readFile(file));
    EXPECT_EQ(published.at("port"), std::stoi(port));
    EXPECT_EQ(published.at("secret").get<std::string>().size(), 64u);

    int status = demo->terminate();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DemoProgram, TouchFromASecondProcessReachesTheChangeFeed) {
    auto demo = startDemo({"--port", "0"});
    const std::string address = demo->firstLine();
    auto tokens = signInThroughPage(address, "ormvale-drive-test");
    const std::string finance = childKey(address, tokens.accessToken, "root", "Finance");
    const std::string file = childKey(address, tokens.accessToken, finance, "Budget 2024.csv");
    const std::string cursor =
        json::parse(api(address, "sync/state", tokens.accessToken).body).at("data").at("cursor");
    const std::string before = api(address, "sync/items/" + file + "/content", tokens.accessToken).body;

    auto touched = command({"--touch", budget});
    EXPECT_EQ(touched.exitCode, 0) << touched.errors;
    EXPECT_EQ(touched.output, std::string(budget) + " is now version 2.\n");

    auto changes =
        json::parse(api(address, "sync/changes?cursor=" + cursor, tokens.accessToken).body).at("data");
    EXPECT_EQ(changes.at("changed"), json::array({finance}));
    auto item =
        json::parse(api(address, "sync/items/" + file, tokens.accessToken).body).at("data").at("node");
    EXPECT_EQ(item.at("version"), 2);
    EXPECT_EQ(api(address, "sync/items/" + file + "/content", tokens.accessToken).body,
              before + "Changed on the server: version 2.\n");

    auto missing = command({"--touch", "Finance/No such file.csv"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.errors.find("No file at Finance/No such file.csv."), std::string::npos)
        << missing.errors;
}

TEST_F(DemoProgram, RevokesTokensAndPausesFromASecondProcess) {
    auto demo = startDemo();
    const std::string address = demo->firstLine();
    auto tokens = signInThroughPage(address, "ormvale-drive-test");
    ASSERT_EQ(api(address, "sync/state", tokens.accessToken).status, 200);

    EXPECT_EQ(command({"--revoke-tokens"}).exitCode, 0);
    EXPECT_EQ(api(address, "sync/state", tokens.accessToken).status, 401);
    auto renewed = signInThroughPage(address, "ormvale-drive-test");
    EXPECT_EQ(api(address, "sync/state", renewed.accessToken).status, 200);

    EXPECT_EQ(command({"--pause"}).exitCode, 0);
    EXPECT_NE(api(address, "sync/state", renewed.accessToken).error, CURLE_OK);
    EXPECT_EQ(command({"--resume"}).exitCode, 0);
    EXPECT_EQ(api(address, "sync/state", renewed.accessToken).status, 200);
}

TEST_F(DemoProgram, CommandsFindTheDemoByPortWhenSeveralRun) {
    auto none = command({"--touch", budget});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.errors.find("No demo server runs."), std::string::npos) << none.errors;

    auto first = startDemo();
    auto second = startDemo();
    const std::string firstAddress = first->firstLine();
    const std::string secondAddress = second->firstLine();
    auto several = command({"--touch", budget});
    EXPECT_EQ(several.exitCode, 1);
    EXPECT_NE(several.errors.find("Several demo servers run"), std::string::npos) << several.errors;

    const std::string secondPort = secondAddress.substr(secondAddress.rfind(':') + 1);
    EXPECT_EQ(command({"--port", secondPort, "--pause"}).exitCode, 0);
    EXPECT_EQ(perform({.url = firstAddress + "/.well-known/ormvale-desktop"}).status, 200);
    EXPECT_NE(perform({.url = secondAddress + "/.well-known/ormvale-desktop"}).error, CURLE_OK);

    // A demo that ended without cleaning up leaves a file that names no running process.
    const std::string firstPort = firstAddress.substr(firstAddress.rfind(':') + 1);
    const fs::path firstFile = controlFolder() / ("demo-" + firstPort + ".json");
    const std::string leftBehind = platform::foundation::files::readFile(firstFile);
    first->terminate();
    platform::foundation::files::atomicWrite(firstFile, leftBehind);
    EXPECT_EQ(command({"--resume"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(firstFile));
    EXPECT_EQ(perform({.url = secondAddress + "/.well-known/ormvale-desktop"}).status, 200);
}

TEST_F(DemoProgram, RefusesAControlFolderThatOthersMayEnter) {
    fs::create_directory(controlFolder());
    fs::permissions(controlFolder(), fs::perms(0755));
    auto demo = startDemo();
    EXPECT_EQ(demo->firstLine(), "");
    EXPECT_NE(demo->errorOutput().find("is not private"), std::string::npos);
    int status = demo->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(command({"--pause"}).exitCode, 1);
}

TEST_F(DemoProgram, CommandsNeedTheDemoAndOneCommandOnly) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--touch", budget},
                                               {"--demo", "--pause", "--resume"},
                                               {"--demo", "--touch"},
                                               {"--demo", "--token", "t", "--pause"}}) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        EXPECT_EQ(runProgram(arguments, environment()).exitCode, 2);
    }
    auto help = runProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option :
         {"--demo", "--touch PATH", "--revoke-tokens", "--pause", "--resume", "--port N"}) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }
}

} // namespace
