#include "platform/authsession/callback_handover.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"
#include "tests/platform/hung_test_bound.h"
#include "tests/platform/permission_bits.h"
#include "tests/platform/scoped_environment.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
namespace instanceFolder = platform::authsession::instanceFolder;
using Handover = platform::authsession::CallbackHandover;
using platform::authsession::HandoverError;
using platform::foundation::LogCapture;

// Runs a program while the event loop turns, and answers its exit code.
int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForStarted(hungTestBoundMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, hungTestBoundMs));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int probe(const QStringList& arguments) {
    return run(HANDOVER_PROBE, arguments);
}

class CallbackHandoverTest : public ::testing::Test {
protected:
    CallbackHandoverTest() {
        fs::create_directory(runtime(), root);
        fs::permissions(runtime(), fs::perms::owner_all);
        environment.set("XDG_RUNTIME_DIR", runtime().string());
        environment.set("TMPDIR", root.string());
    }
    ~CallbackHandoverTest() override { fs::remove_all(root); }

    fs::path runtime() const { return root / "run"; }
    fs::path folder() const { return runtime() / "ormvale-drive"; }
    QString socket() const { return QString::fromStdString((folder() / Handover::socketName).string()); }

    // This process as the running instance.
    std::unique_ptr<Handover> becomeInstance() {
        auto claim = Handover::claim(std::nullopt);
        EXPECT_FALSE(claim.handedOver());
        return std::make_unique<Handover>("ormvale-drive", std::move(claim));
    }

    fs::path root = files::makeTemporaryDirectory("handover");
    ScopedEnvironment environment;
};

TEST_F(CallbackHandoverTest, TheInstanceFolderIsPrivateAndOurs) {
    EXPECT_EQ(instanceFolder::standard(), folder());
    instanceFolder::prepare(folder());
    EXPECT_EQ(permissionBitsOf(folder()), 0700u);

    environment.unset("XDG_RUNTIME_DIR");
    auto fallback = root / ("ormvale-drive-" + std::to_string(::geteuid()));
    EXPECT_EQ(instanceFolder::standard(), fallback);

    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", fallback);
    EXPECT_THROW(instanceFolder::prepare(fallback), HandoverError) << "a link is never followed";
    fs::remove(fallback);
    files::atomicWrite(fallback, "");
    EXPECT_THROW(instanceFolder::prepare(fallback), HandoverError);
    fs::remove(fallback);

    fs::create_directory(fallback);
    fs::permissions(fallback, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    instanceFolder::prepare(fallback);
    EXPECT_EQ(permissionBitsOf(fallback), 0700u) << "a folder of ours that others may enter is narrowed";

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
        EXPECT_THROW(instanceFolder::prepare(fallback), HandoverError) << "another user's folder";
    }
    EXPECT_THROW(Handover::claim(std::nullopt, fallback), HandoverError);
}

// Another user (or a link) holding the usual folder in the temporary folder keeps nobody from starting.
TEST_F(CallbackHandoverTest, ATakenInstanceFolderGivesWayToAnotherPrivateOne) {
    environment.unset("XDG_RUNTIME_DIR");
    auto usual = root / ("ormvale-drive-" + std::to_string(::geteuid()));
    fs::create_directory(root / "elsewhere");
    fs::create_directory_symlink(root / "elsewhere", usual);
    LogCapture log;

    fs::path chosen = instanceFolder::chosen();
    EXPECT_EQ(chosen.parent_path(), root);
    EXPECT_TRUE(chosen.filename().string().starts_with(usual.filename().string() + "."));
    EXPECT_EQ(permissionBitsOf(chosen), 0700u);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(chosen)));
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& message) {
        return message.find(chosen.string()) != std::string::npos;
    }));

    EXPECT_EQ(instanceFolder::chosen(), chosen) << "a later start finds the same folder";
    auto claim = Handover::claim(std::nullopt);
    EXPECT_FALSE(claim.handedOver());
    EXPECT_TRUE(fs::exists(chosen / Handover::socketName));

    // With the runtime folder set, a taken folder stays a refusal: it is the user's own.
    environment.set("XDG_RUNTIME_DIR", runtime().string());
    fs::create_directory_symlink(root / "elsewhere", folder());
    EXPECT_THROW(instanceFolder::chosen(), HandoverError);
}

TEST_F(CallbackHandoverTest, LaterStartsHandTheirUrlOrTheirWishToBeSeenToTheInstance) {
    auto handover = becomeInstance();
    EXPECT_EQ(permissionBitsOf(folder()), 0700u);
    QSignalSpy callbacks(handover.get(), &Handover::callbackReceived);
    QSignalSpy activations(handover.get(), &Handover::activationRequested);
    LogCapture log;

    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> callback; // passed on exactly as given
        int activations;
    };
    const std::string longUrl = "ormvale-drive:/oauth/callback?state=" + std::string(8000, 'a');
    const Case cases[] = {
        {{"ormvale-drive:/oauth/callback?code=c%2F1+2&state=s1&x=%26%3D%25#end"},
         "ormvale-drive:/oauth/callback?code=c%2F1+2&state=s1&x=%26%3D%25#end",
         0},
        {{"Ormvale-Drive:/oauth/callback?state=s2"}, "Ormvale-Drive:/oauth/callback?state=s2", 0},
        {{longUrl}, longUrl, 0},
        {{}, std::nullopt, 1},
        {{"https://elsewhere.example/?code=1"}, std::nullopt, 0},
        {{"ormvale-drivex:/oauth/callback"}, std::nullopt, 0},
        {{"--connect", socket().toStdString(), "ormvale-drive:/a\nb"}, std::nullopt, 0},
        {{"--connect", socket().toStdString(), "--bytes", "8192"}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "(no URL)" : c.arguments.back());
        callbacks.clear();
        activations.clear();
        QStringList arguments;
        for (const auto& argument : c.arguments) {
            arguments << QString::fromStdString(argument);
        }
        EXPECT_EQ(probe(arguments), 0) << "the instance acknowledges every request it read";
        QTest::qWait(0);
        ASSERT_EQ(callbacks.size(), c.callback ? 1 : 0);
        if (c.callback && !c.callback->empty()) {
            EXPECT_EQ(callbacks[0][0].toString().toStdString(), *c.callback);
        } else if (c.callback) {
            EXPECT_EQ(callbacks[0][0].toString().size(), qsizetype(Handover::maximumMessageSize));
        }
        EXPECT_EQ(activations.size(), c.activations);
    }
    EXPECT_TRUE(log.contains("a handed-over URL that is no callback was ignored"));
    EXPECT_EQ(log.messages().size(), 3u) << "three ignored requests, and no URL in any line";
}

TEST_F(CallbackHandoverTest, MoreThanEightKibibytesAreRefusedUnanswered) {
    auto handover = becomeInstance();
    QSignalSpy callbacks(handover.get(), &Handover::callbackReceived);
    LogCapture log;
    EXPECT_EQ(probe({"--connect", socket(), "--bytes", "8193"}), 4);
    QTest::qWait(0);
    EXPECT_EQ(callbacks.size(), 0);
    EXPECT_TRUE(log.contains("a hand-over longer than 8192 bytes was refused"));
}

TEST_F(CallbackHandoverTest, PeersOfAnotherUserAreRefusedUnanswered) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can start a peer of another user that still reaches the socket";
    }
    auto handover = becomeInstance();
    QSignalSpy callbacks(handover.get(), &Handover::callbackReceived);
    LogCapture log;
    // Another user, given the right to pass the folder's permissions, so that only the instance's own
    // check stands between it and the instance.
    int exit = run("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                               "--inh-caps=+dac_override,+dac_read_search",
                               "--ambient-caps=+dac_override,+dac_read_search", HANDOVER_PROBE, "--connect",
                               socket(), "ormvale-drive:/oauth/callback?code=stolen"});
    if (exit != 4 && !log.contains("a hand-over from another user was refused")) {
        GTEST_SKIP() << "setpriv could not start a peer of another user here (exit " << exit << ")";
    }
    EXPECT_EQ(exit, 4);
    QTest::qWait(0);
    EXPECT_EQ(callbacks.size(), 0);
    EXPECT_TRUE(log.contains("a hand-over from another user was refused"));
}

TEST_F(CallbackHandoverTest, TheFirstStartBecomesTheInstanceAndTakesItsOwnUrl) {
    auto claim = Handover::claim("ormvale-drive:/oauth/callback?state=first");
    ASSERT_FALSE(claim.handedOver());
    Handover handover("ormvale-drive", std::move(claim));
    QSignalSpy callbacks(&handover, &Handover::callbackReceived);
    ASSERT_TRUE(QTest::qWaitFor([&] { return callbacks.size() == 1; }, hungTestBoundMs));
    EXPECT_EQ(callbacks[0][0].toString(), "ormvale-drive:/oauth/callback?state=first");
}

TEST_F(CallbackHandoverTest, ASocketLeftByAnInstanceThatEndedIsTakenOver) {
    instanceFolder::prepare(folder());
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket().toStdString().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(socket().toStdString()));

    auto handover = becomeInstance();
    QSignalSpy activations(handover.get(), &Handover::activationRequested);
    EXPECT_EQ(probe({}), 0);
    QTest::qWait(0);
    EXPECT_EQ(activations.size(), 1);

    handover.reset();
    EXPECT_FALSE(fs::exists(socket().toStdString())) << "an instance that ends removes its socket";
    EXPECT_EQ(probe({}), 3) << "with no instance, a start becomes one";
}

} // namespace
