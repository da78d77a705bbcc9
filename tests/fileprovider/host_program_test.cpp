// The host program as a user runs it: the registered domains mounted under the mount root, the file
// managers' actions through the action command, one host per user, started by the domain manager.

#include "host_program_fixture.h"
#include "platform/fileprovider/domain_removal_mode.h"
#include "platform/fileprovider/mount/mount_folder.h"
#include "platform/foundation/file_lock.h"
#include "tests/platform/fake_programs.h"
#include "tests/platform/scoped_environment.h"

#include <gmock/gmock.h>
#include <sys/xattr.h>
#include <thread>

namespace extension_test {
namespace {

using platform::fileprovider::DomainRemovalMode;
using platform::fileprovider::Manager;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The value of the attribute that marks kept items; none when the item has none.
std::optional<std::string> pinnedMark(const fs::path& file) {
    const std::string name = std::string("user.") + APPLICATION_DATA_FOLDER + ".pinned";
    char value[16];
    ssize_t size = ::getxattr(file.c_str(), name.c_str(), value, sizeof value);
    return size < 0 ? std::nullopt : std::optional<std::string>(std::string(value, std::size_t(size)));
}

blkcnt_t blocksOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_blocks : -1;
}

// Bounds a wait that includes starting a host on a busy machine.
template <typename Condition>
bool eventuallyWithin(std::chrono::seconds limit, Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class HostProgram : public HostProgramFixture {
protected:
    // A host program on PATH that runs this test's host, as the domain manager finds one beside the
    // application; each start appends its process id to `startedHosts()`, and none starts once the test
    // has ended.
    void putHostOnPath() {
        fs::path bin = environment.folder() / "bin";
        fs::create_directories(bin);
        std::string exec = "exec";
        for (const auto& argument : hostArguments()) {
            exec += " '" + argument + "'";
        }
        platform::foundation::files::atomicWrite(bin / "fileprovider-host",
                                                 "#!/bin/sh\necho $$ >> '" + startedHosts().string() +
                                                     "'\n[ -e '" + testEnded().string() + "' ] && exit 0\n" +
                                                     exec + "\n",
                                                 0700);
        variables_.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    }
    fs::path startedHosts() const { return environment.folder() / "started-hosts"; }
    fs::path testEnded() const { return environment.folder() / "test-ended"; }

    // A start the manager asked for may still be on its way on a busy machine: one that wrote its
    // process id before the list is read is ended, one that writes it later sees the mark and exits.
    void TearDown() override {
        platform::foundation::files::atomicWrite(testEnded(), "", 0600);
        std::ifstream started(startedHosts());
        for (pid_t pid = 0; started >> pid;) {
            ::kill(pid, SIGTERM);
        }
        if (fs::exists(startedHosts())) {
            // A host lets go of its lock when its process ends, after it unmounted.
            EXPECT_TRUE(eventually([] {
                return platform::foundation::FileLock::tryAcquire(
                           platform::fileprovider::locations::hostLock())
                    .has_value();
            }));
        }
        HostProgramFixture::TearDown();
    }

private:
    ScopedEnvironment variables_;
};

TEST_F(HostProgram, MountsTheDomainAndCarriesChangesBothWays) {
    std::string docs = drive.addFolder("root", "Docs");
    drive.addFile(docs, "a.txt", "alpha");
    drive.addFile("root", "top.txt", "top");
    startHost();
    Manager::addDomain(domain);

    ASSERT_TRUE(isMounted());
    EXPECT_EQ(fileprovider_test::modeOf(folder()), 0700u);
    EXPECT_THAT(namesIn(folder()), UnorderedElementsAre("Docs", "top.txt"));
    EXPECT_EQ(readFile(folder() / "Docs" / "a.txt"), "alpha");

    writeFile(folder() / "new.txt", "new");
    fs::create_directory(folder() / "Folder");
    fs::rename(folder() / "top.txt", folder() / "Folder" / "top.txt");
    fs::remove(folder() / "Docs" / "a.txt");
    Tree expected{
        {"Docs", std::nullopt}, {"Folder", std::nullopt}, {"Folder/top.txt", "top"}, {"new.txt", "new"}};
    EXPECT_TRUE(eventually([&] { return drive.tree() == expected; }));

    drive.addFile(docs, "remote.txt", "from the server");
    Manager::forDomain(domain)->signalEnumerator(platform::fileprovider::ItemIdentifier::workingSet);
    EXPECT_TRUE(eventually([&] { return readFile(folder() / "Docs" / "remote.txt") == "from the server"; }));
    auto made = drive.findPath({"Folder"});
    ASSERT_TRUE(made);
    EXPECT_EQ(Manager::forDomain(domain)->userVisibleUrl(ItemIdentifier{made->key}), folder() / "Folder");

    int status = stopHost();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(isMounted());
    EXPECT_FALSE(fs::exists(folder()));
}

// Each page of the feed is answered late enough that a pass of the pages the host takes at once would
// outlast the wait for the host to end.
TEST_F(HostProgram, SigtermEndsTheHostWhileTheChangeFeedAlwaysHasMore) {
    drive.addFile("root", "top.txt", "top");
    startHost();
    Manager::addDomain(domain);
    ASSERT_TRUE(isMounted());
    EXPECT_THAT(namesIn(folder()), UnorderedElementsAre("top.txt"));
    auto settings = drive.settings();
    settings.endlessFeed = true;
    settings.changesDelay = 400ms;
    drive.configure(settings);
    auto feedPages = [&] { return server.requests("GET", "/api/sync/changes").size(); };
    auto before = feedPages();

    Manager::forDomain(domain)->signalEnumerator(platform::fileprovider::ItemIdentifier::workingSet);
    ASSERT_TRUE(eventually([&] { return feedPages() >= before + 3; })) << "the host does not follow the feed";
    int status = stopHost();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_FALSE(isMounted());
}

TEST_F(HostProgram, TheActionCommandKeepsAndReleasesItemsAndTheMenusOfferIt) {
    ScopedEnvironment variables;
    variables.set("LC_ALL", "de_DE.UTF-8");
    drive.addFile("root", "report.pdf", "pdf bytes");
    startHost();
    Manager::addDomain(domain);
    fs::path report = folder() / "report.pdf";
    fs::path command = fs::path(HOST_PROGRAM).parent_path() / "fileprovider-action";
    auto run = [&](const std::string& action, const fs::path& path) {
        return runProgram({command.string(), action, path.string()});
    };

    // Written once the host is up.
    fs::path data = environment.folder() / "data";
    EXPECT_TRUE(eventually([&] { return fs::exists(data / "nautilus" / "scripts" / "Freigeben"); }));
    std::string menu = readFile(data / "kio" / "servicemenus" / "ormvale-drive.desktop");
    EXPECT_THAT(menu, HasSubstr("Name=Auf diesem Gerät behalten\n"));
    EXPECT_THAT(menu, HasSubstr("Exec=\"" + command.string() + "\" \"com.ormvale.drive.keep\" %F\n"));

    ASSERT_EQ(blocksOf(report), 0);
    EXPECT_EQ(run("keep", report).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return pinnedMark(report) == "1" && blocksOf(report) > 0; }));

    EXPECT_EQ(run("com.ormvale.drive.release", report).exitCode, 0);
    EXPECT_TRUE(eventually([&] { return !pinnedMark(report) && blocksOf(report) == 0; }));
    EXPECT_EQ(readFile(report), "pdf bytes");

    auto outside = run("keep", mountRoot() / "elsewhere.txt");
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_THAT(outside.output, HasSubstr("fileprovider-action: "));
}

// gdbus takes every argument before a lone "--" that starts with "-" for an option of its own, so a
// notification's values (its expiry -1 among them) must not stand there.
void expectGdbusReadsItsOptionsOnly(const FakePrograms::Call& call) {
    auto values = std::find(call.begin(), call.end(), "--");
    for (auto argument = call.begin(); argument != values; ++argument) {
        if (argument->starts_with("-")) {
            EXPECT_THAT(*argument, ::testing::AnyOf("--session", "--dest", "--object-path", "--method"));
        }
    }
}

TEST_F(HostProgram, TheActionCommandShowsWhereItCanWorkSaysWhatItCannotDoAndConfirmsACopiedLink) {
    ScopedEnvironment variables;
    variables.set("LC_ALL", "de_DE.UTF-8");
    variables.set("WAYLAND_DISPLAY", "wayland-test");
    FakePrograms programs; // the desktop's notifications and clipboard, for the host and the command
    programs.add("gdbus");
    programs.add("wl-copy");
    auto key = drive.addFile("root", "report.pdf", "pdf bytes");
    startHost();
    Manager::addDomain(domain);
    ASSERT_TRUE(isMounted());
    fs::path report = folder() / "report.pdf";
    fs::path local = environment.folder() / "home" / "Desktop" / "local.txt";
    fs::create_directories(local.parent_path());
    platform::foundation::files::atomicWrite(local, "local");
    std::string command = (fs::path(HOST_PROGRAM).parent_path() / "fileprovider-action").string();

    // Nemo's condition: inside the drive only.
    const std::pair<std::vector<std::string>, int> checks[] = {
        {{report.string()}, 0}, {{folder().string()}, 0},    {{report.string(), local.string()}, 1},
        {{local.string()}, 1},  {{mountRoot().string()}, 1},
    };
    for (const auto& [paths, exitCode] : checks) {
        SCOPED_TRACE(paths.back());
        std::vector<std::string> arguments{command, "--check"};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        EXPECT_EQ(runProgram(arguments).exitCode, exitCode);
    }
    EXPECT_TRUE(programs.calls("gdbus").empty()) << "a check tells nobody anything";

    // Where no condition could hide it, the action says why it does nothing.
    auto outside = runProgram({command, "copyLink", local.string()});
    EXPECT_EQ(outside.exitCode, 1);
    const std::string why = "Das geht nur mit Objekten in einem Ormvale-Laufwerk.";
    EXPECT_THAT(outside.output, HasSubstr("fileprovider-action: " + why));
    auto told = programs.calls("gdbus");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], ::testing::Contains("org.freedesktop.Notifications.Notify"));
    EXPECT_THAT(told[0], ::testing::Contains("'" + why + "'"));
    expectGdbusReadsItsOptionsOnly(told[0]);
    EXPECT_TRUE(programs.calls("wl-copy").empty());

    auto copied = runProgram({command, "copyLink", report.string()});
    EXPECT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(programs.input("wl-copy"), server.baseUrl() + "/drive/" + key);
    told = programs.calls("gdbus");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_THAT(told[1], ::testing::Contains("'Link kopiert'"));
    EXPECT_THAT(told[1], ::testing::Contains("'report.pdf'"));
    expectGdbusReadsItsOptionsOnly(told[1]);
}

TEST_F(HostProgram, ASecondStartFindsTheRunningHostAndExits) {
    startHost();
    Manager::addDomain(domain);
    ASSERT_TRUE(isMounted());

    auto second = runProgram(hostArguments());

    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(isMounted());
}

TEST_F(HostProgram, TheDomainManagerStartsTheHostWhenNoneAnswers) {
    putHostOnPath();
    drive.addFile("root", "here.txt", "here");

    Manager::addDomain(domain);

    EXPECT_TRUE(isMounted());
    EXPECT_EQ(readFile(folder() / "here.txt"), "here");
    ASSERT_TRUE(fs::exists(startedHosts()));
    ::kill(std::stoi(readFile(startedHosts())), SIGTERM);
    EXPECT_TRUE(eventually([&] { return !isMounted() && !hostAnswers(); }));
}

// The application's live refresh asks every domain's global progress; a host that was killed is
// started again by that question, and the drive is there again.
TEST_F(HostProgram, AKilledHostIsStartedAgainByTheApplicationsLiveRefresh) {
    putHostOnPath();
    drive.addFile("root", "here.txt", "here");
    startHost();
    Manager::addDomain(domain);
    ASSERT_EQ(readFile(folder() / "here.txt"), "here");

    int status = stopHost(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(fs::exists(startedHosts()));

    auto manager = Manager::forDomain(domain);
    ASSERT_TRUE(manager);
    EXPECT_TRUE(eventuallyWithin(90s, [&] {
        manager->globalProgress(platform::foundation::Progress::FileOperationKind::uploading);
        return isMounted() && readFile(folder() / "here.txt") == "here";
    }));
    EXPECT_TRUE(fs::exists(startedHosts()));
}

// The file manager's eject runs `fusermount3 -u` on the drive; the host mounts it again on the same
// folder, so the drive is there whenever the menu says it is.
TEST_F(HostProgram, AnUnmountFromOutsideIsMountedAgainOnTheSameFolder) {
    drive.addFile("root", "here.txt", "here");
    startHost();
    Manager::addDomain(domain);
    ASSERT_EQ(readFile(folder() / "here.txt"), "here");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto unmounted = runProgram({"fusermount3", "-u", "--", folder().string()});
        ASSERT_EQ(unmounted.exitCode, 0) << unmounted.output;

        EXPECT_TRUE(
            eventuallyWithin(90s, [&] { return isMounted() && readFile(folder() / "here.txt") == "here"; }));
    }
    EXPECT_FALSE(fs::exists(mountRoot() / (domain.displayName + " (2)")));
    EXPECT_THAT(platform::foundation::files::readFile(log()), HasSubstr("was unmounted from outside"));

    // Its own unmount, at the end, stays.
    int status = stopHost();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(isMounted());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(HostProgram, SigningOutUnmountsAndKeepsWhatWasNotSent) {
    startHost();
    Manager::addDomain(domain);
    EXPECT_THAT(namesIn(folder()), ::testing::IsEmpty());
    server.setAnswering(false);
    writeFile(folder() / "draft.txt", "not sent yet");

    auto kept = Manager::removeDomain(domain, DomainRemovalMode::preserveDirtyUserData);

    EXPECT_FALSE(isMounted());
    EXPECT_FALSE(fs::exists(folder()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(readFile(*kept / "draft.txt"), "not sent yet");
}

// A host killed without a chance to unmount leaves a mount that answers "transport endpoint is not
// connected"; the next host clears it, mounts the same folder again and sends what was pending.
class MountFaultsOfAKilledHost : public HostProgramFixture {};

TEST_F(MountFaultsOfAKilledHost, TheNextHostClearsTheStaleMountAndLosesNothing) {
    std::string known = drive.addFile("root", "known.txt", "known");
    startHost();
    Manager::addDomain(domain);
    EXPECT_EQ(readFile(folder() / "known.txt"), "known");
    server.setAnswering(false);
    writeFile(folder() / "known.txt", "changed");
    writeFile(folder() / "pending.txt", "pending");

    int status = stopHost(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(platform::fileprovider::mount_folder::isStaleMount(folder()));

    server.setAnswering(true);
    startHost();

    EXPECT_TRUE(isMounted());
    EXPECT_FALSE(fs::exists(mountRoot() / (domain.displayName + " (2)")));
    EXPECT_EQ(readFile(folder() / "known.txt"), "changed");
    EXPECT_EQ(readFile(folder() / "pending.txt"), "pending");
    Manager::forDomain(domain)->signalEnumerator(platform::fileprovider::ItemIdentifier::workingSet);
    EXPECT_TRUE(eventually([&] {
        auto tree = drive.tree();
        return tree["known.txt"] == "changed" && tree["pending.txt"] == "pending";
    }));
}

} // namespace
} // namespace extension_test
