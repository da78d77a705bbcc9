/*
 * Exercises a running host from outside: registering and removing domains, restarting, loading a
 * plug-in, performing actions on paths and refusing bad names. Most steps go through Manager in
 * the test process, and the host's reaction is read back from the fixture's record of created
 * domains, its call log and the replica. Where a second process matters, ToolProcess starts the
 * test tool with pipes on its standard input and output. The expectations follow addDomain
 * directly, without polling, so they rely on the host having created the extension object by the
 * time that call returns.
 */
#include "host_fixture.h"
#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/host_channel.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/logger.h"

#include <cstdio>
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. Passing it to posix_spawn gives the
// child the test's environment.
extern char** environ;

namespace fileprovider_test {
namespace {

namespace fs = std::filesystem;
using platform::foundation::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A run of the test tool in its own process, with the test's environment.
class ToolProcess {
public:
    // Takes the arguments by value because argv needs writable, null-terminated strings that stay
    // alive until posix_spawn returns.
    explicit ToolProcess(std::vector<std::string> arguments) {
        int input[2], output[2];
        if (::pipe(input) != 0 || ::pipe(output) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child in the order they are added. Closing input[1] there is
        // essential: a child holding a write end of its own input would never see that input end,
        // and the serve command would run forever.
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        // Inserted before the pointers are collected, since inserting can move the strings and
        // leave earlier pointers dangling.
        arguments.insert(arguments.begin(), TEST_TOOL_PATH);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself instead of setting errno, so zero means
        // success.
        int failed = ::posix_spawn(&pid_, TEST_TOOL_PATH, &actions, nullptr, argv.data(), environ);
        // The parent then gives up its copies of the child's ends. While it held output[1],
        // readLine would never reach the end of the output.
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        if (failed != 0) {
            throw std::runtime_error("cannot start the test tool");
        }
        input_ = input[1];
        output_ = ::fdopen(output[0], "r");
    }

    // The order avoids a deadlock: a serving child exits only after its input closes, so waiting
    // for it first would block forever.
    ~ToolProcess() {
        closeInput();
        finish();
        std::fclose(output_);
    }

    // The next line of its output without the line end; empty at the end.
    std::string readLine() {
        std::string line;
        // The character stays an int until it is compared, so that the byte 0xFF is not mistaken
        // for EOF.
        for (int c = std::fgetc(output_); c != EOF && c != '\n'; c = std::fgetc(output_)) {
            line += char(c);
        }
        return line;
    }

    // Setting the descriptor to -1 makes a second call harmless, as when a test closes the input
    // and the destructor does so again.
    void closeInput() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    // Waits for the child once and keeps its status, so later calls return the same answer. The
    // result is the exit code, or -1 if a signal ended the child. It does not close the input, so
    // for the serve command closeInput must come first.
    int finish() {
        if (pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
    int status_ = 0;
};

using HostTest = HostFixture;

TEST_F(HostTest, RegisteringADomainCreatesItsExtensionObject) {
    startHost();
    EXPECT_THAT(host->servedDomains(), IsEmpty());

    Manager::addDomain(domain);

    EXPECT_THAT(created, ElementsAre(domain));
    EXPECT_THAT(host->servedDomains(), ElementsAre(domain));
    ASSERT_NE(host->replica(domain.identifier), nullptr);

    Manager::removeDomain(domain, DomainRemovalMode::removeAll);
    EXPECT_THAT(host->servedDomains(), IsEmpty());
    ASSERT_EQ(extensions.size(), 1u);
    // The fixture's reference has expired, so the host has let go of the extension object and
    // nothing else keeps it alive.
    EXPECT_TRUE(extensions[0].expired());
}

TEST_F(HostTest, TheRegisteredDomainsSurviveARestartOfTheHost) {
    Domain other{DomainIdentifier{"other.example-8443"}, "Other"};
    startHost();
    Manager::addDomain(domain);
    Manager::addDomain(other);
    // The first host has to be gone before the next one starts, because a second host beside a
    // running one is refused. Clearing the record leaves just the objects made by the restart.
    host.reset();
    created.clear();

    startHost();

    // Both domains come back in the order in which they were registered.
    EXPECT_THAT(created, ElementsAre(domain, other));
    EXPECT_THAT(DomainRegistry::shared().domains(), ElementsAre(domain, other));
}

TEST_F(HostTest, ASecondHostIsRefused) {
    startHost();
    EXPECT_THROW(Host{configuration()}, HostAlreadyRunningError);
}

TEST_F(HostTest, LoadsTheExtensionPlugIn) {
    auto pluginConfiguration = configuration();
    // With no factory set, the plug-in is the one source of the extension object, and the contents
    // read below prove that it was used.
    pluginConfiguration.extensionFactory = nullptr;
    pluginConfiguration.extensionPlugin = TEST_PLUGIN_PATH;
    host = std::make_unique<Host>(pluginConfiguration);
    Manager::addDomain(domain);

    EXPECT_THAT(names("/"), ElementsAre("domain.txt"));
    EXPECT_EQ(replica().read("/domain.txt", 0, 100), "served by the plug-in for Example");
    EXPECT_THAT(host->declaredActions(),
                ElementsAre(ActionDeclaration{ActionIdentifier{"example.keep"}, "Keep"}));
}

TEST_F(HostTest, AHostMayFollowEachWorkingSetAsSoonAsItServesTheDomain) {
    for (bool atStart : {false, true}) {
        SCOPED_TRACE(atStart);
        calls->clear();
        auto followingConfiguration = configuration();
        followingConfiguration.followWorkingSetAtStart = atStart;
        host = std::make_unique<Host>(followingConfiguration);
        Manager::addDomain(domain);
        ASSERT_TRUE(host->waitUntilSignalsHandled(domain.identifier, bound));
        // Following the working set begins by asking for the current sync anchor, so one such call
        // shows that it began and none shows that it did not.
        EXPECT_EQ(calls->named("currentSyncAnchor").size(), atStart ? 1u : 0u);
        // The removal works on the registry without a running host. It has to happen before the
        // next pass, which adds the same domain again.
        host.reset();
        Manager::removeDomain(domain, DomainRemovalMode::removeAll);
    }
}

TEST_F(HostTest, ActionsOnPathsGoToTheDomainWhoseFolderHoldsThem) {
    tree->addFile(tree->addFolder(MemoryTree::rootKey, "Docs"), "a.txt", "a");
    auto actionsConfiguration = configuration();
    actionsConfiguration.declaredActions = {{ActionIdentifier{"example.keep"}, "Keep"},
                                            {ActionIdentifier{"example.open"}, "Open"}};
    host = std::make_unique<Host>(actionsConfiguration);
    Manager::addDomain(domain);
    fs::path folder = mountRoot() / "Example";
    // Sends the request straight to the host's socket, so the host sees the path strings exactly
    // as written here.
    auto perform = [&](const std::string& action, const std::vector<std::string>& paths) {
        return platform::fileprovider::host_channel::request(
            locations::hostSocket(), {{"request", "performAction"}, {"action", action}, {"paths", paths}});
    };

    // Three spellings in one request: a file, the domain's folder with a trailing slash, and a
    // path through "..". They must arrive as the items a.txt, the root container and Docs, in that
    // order.
    ASSERT_TRUE(perform("keep", {(folder / "Docs" / "a.txt").string(), folder.string() + "/",
                                 (folder / "Docs" / ".." / "Docs").string()}));
    ASSERT_TRUE(perform("example.open", {(folder / "Docs").string()}));
    ASSERT_TRUE(perform("other", {folder.string()}));

    auto actions = calls->named("performAction");
    ASSERT_EQ(actions.size(), 3u);
    // The short name "keep" was matched to the declared action example.keep. A full identifier is
    // passed on as it is, and so is "other", which matches no declaration.
    EXPECT_EQ(actions[0].anchor, "example.keep");
    EXPECT_EQ(actions[0].identifiers, (std::vector<ItemIdentifier>{replica().stat("/Docs/a.txt").identifier,
                                                                   ItemIdentifier::rootContainer,
                                                                   replica().stat("/Docs").identifier}));
    EXPECT_EQ(actions[1].anchor, "example.open");
    EXPECT_EQ(actions[2].anchor, "other");
    // None of these lies in the domain's folder. "Examples" begins with the same letters as
    // "Example" but is a sibling, so a plain comparison of string prefixes would wrongly accept
    // it. The last one is a relative path.
    for (const auto& outside :
         {mountRoot().string(), (mountRoot() / "Examples").string(), std::string("Docs")}) {
        SCOPED_TRACE(outside);
        EXPECT_ANY_THROW(perform("keep", {outside}));
    }
    // Still three, so the refused requests never reached the extension.
    EXPECT_EQ(calls->named("performAction").size(), 3u);
}

TEST_F(HostTest, APlugInThatCannotBeLoadedIsRefused) {
    // One path does not exist, the other is a real file that is an executable and not a plug-in.
    // Both must make the constructor throw.
    for (const char* library : {"/nonexistent/extension.so", TEST_TOOL_PATH}) {
        SCOPED_TRACE(library);
        auto pluginConfiguration = configuration();
        pluginConfiguration.extensionFactory = nullptr;
        pluginConfiguration.extensionPlugin = library;
        EXPECT_THROW(Host{pluginConfiguration}, std::runtime_error);
    }
}

TEST_F(HostTest, AnotherProcessAddsADomainThatThisHostServes) {
    startHost();
    ToolProcess adding({"add", "example.com", "Example"});
    ASSERT_EQ(adding.finish(), 0);

    EXPECT_THAT(created, ElementsAre(domain));
    ToolProcess listing({"list"});
    EXPECT_EQ(listing.readLine(), "example.com\tExample");
    // An empty line here means the output has ended, so exactly one domain was listed.
    EXPECT_EQ(listing.readLine(), "");
}

TEST_F(HostTest, AnotherProcessServesADomainThatThisProcessAdds) {
    ToolProcess serving({"serve", mountRoot().string()});
    // Waiting for this line makes sure the other process's host is up before the domain is added.
    ASSERT_EQ(serving.readLine(), "ready");

    Manager::addDomain(domain);

    EXPECT_EQ(serving.readLine(), "created example.com");
    EXPECT_EQ(manager().userVisibleUrl(ItemIdentifier::rootContainer), mountRoot() / "Example");
    serving.closeInput();
    EXPECT_EQ(serving.finish(), 0);
}

TEST_F(HostTest, NamesThatCannotBeOnePathComponentAreRefusedWithALogLine) {
    // The explicit length keeps the null character inside the name. Built from the bare literal,
    // the string would stop at "a", which is a valid component.
    const std::string names[] = {"", ".", "..", "a/b", std::string("a\0b", 3)};
    startHost();
    for (const auto& name : names) {
        SCOPED_TRACE(printableName(name));
        LogCapture log;
        EXPECT_THROW(Manager::addDomain(Domain{DomainIdentifier{name}, "Fine"}), InvalidNameError);
        EXPECT_TRUE(log.contains("refused domain identifier " + printableName(name) +
                                 ": not a single path component"));
    }
    // A display name is shown as a folder of its own, so only names that make no folder are refused.
    for (const std::string name : {"", ".", ".."}) {
        SCOPED_TRACE(printableName(name));
        LogCapture log;
        EXPECT_THROW(Manager::addDomain(Domain{DomainIdentifier{"fine"}, name}), InvalidNameError);
        EXPECT_TRUE(log.contains("refused display name " + printableName(name) + ": it names no folder"));
    }
    // A refused name leaves nothing behind, neither a registration nor an extension object.
    EXPECT_THAT(DomainRegistry::shared().domains(), IsEmpty());
    EXPECT_THAT(created, IsEmpty());

    // A slash is refused in an identifier but allowed in a display name, where the folder shows
    // U+2215 in its place and so remains a single path component.
    Domain slashed{DomainIdentifier{"slashed.example"}, "Nord/Süd"};
    Manager::addDomain(slashed);
    EXPECT_EQ(Manager::forDomain(slashed)->userVisibleUrl(ItemIdentifier::rootContainer),
              mountRoot() / "Nord\u2215Süd");
}

TEST_F(HostTest, ItsFoldersAreOnlyForTheUserAndItsStoreIsNotNamedByTheIdentifier) {
    tree->addFile(MemoryTree::rootKey, "a.txt", "a");
    Replica& replica = serve();
    replica.read("/a.txt", 0, 1);
    replica.createFile("/new.txt");

    fs::path store = locations::storeFolder(domain.identifier);
    EXPECT_EQ(store.parent_path(), locations::dataFolder() / "domains");
    EXPECT_EQ(store.filename().string().size(), 32u);
    EXPECT_EQ(store.filename().string().find(domain.identifier.rawValue), std::string::npos);

    size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(locations::dataFolder())) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u);
        ++checked;
    }
    // Guards against the loop passing because it found hardly anything to check.
    EXPECT_GE(checked, 8u);
    // Checked separately because the recursive iterator yields what is inside its starting folder,
    // not the folder itself.
    EXPECT_EQ(modeOf(locations::dataFolder()), 0700u);
}

} // namespace
} // namespace fileprovider_test
