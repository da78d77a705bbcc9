#include "drivekit/drive_session.h"
#include "drivekit/keychain_token_store.h"
#include "drivekit/memory_token_store.h"
#include "drivekit/sign_in_error.h"
#include "drivekit/signed_out_error.h"
#include "platform/foundation/file_lock.h"
#include "temporary_xdg_home.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <atomic>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using drivekit::DiscoveryDocument;
using drivekit::SignedOutError;
using drivekit::TokenSet;
using platform::foundation::FakeClock;
using platform::foundation::FileLock;
using platform::foundation::Instant;
using platform::foundation::Url;
using platform::foundation::UrlSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// A memory store that counts its loads, so a test can tell when a session has read the tokens.
class CountingStore final : public drivekit::TokenStore {
public:
    std::optional<TokenSet> load(const Url& system) const override {
        ++loads;
        return tokens.load(system);
    }
    void save(const Url& system, const TokenSet& set) override { tokens.save(system, set); }
    void remove(const Url& system) override { tokens.remove(system); }

    mutable std::atomic<int> loads{0};

private:
    drivekit::MemoryTokenStore tokens;
};

// Waits for something another thread or the server does; the test never asserts how long it took.
void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) {
        std::this_thread::sleep_for(2ms);
    }
}

int openDescriptorsOf(const fs::path& file) {
    int count = 0;
    auto target = fs::weakly_canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto linked = fs::read_symlink(entry.path(), error);
        if (!error && linked == target) {
            ++count;
        }
    }
    return count;
}

} // namespace

class DriveSession : public ::testing::Test {
protected:
    std::unique_ptr<drivekit::DriveSession> makeSession(std::optional<fs::path> lockFile) {
        auto now = [this] { return clock.now(); };
        return std::make_unique<drivekit::DriveSession>(system, discovery, store, drivekit::SignIn(http, now),
                                                        std::move(lockFile), now);
    }

    // Tokens the server knows, stored as if signed in, expiring `in` from now.
    TokenSet storeTokensExpiringIn(std::chrono::seconds in) {
        auto issued = server.oauth().issue();
        TokenSet tokens{issued.accessToken, issued.refreshToken, clock.now() + in};
        store->save(system, tokens);
        return tokens;
    }

    std::size_t tokenRequests() const {
        return server.requests("POST", testserver::OAuthServer::tokenPath).size();
    }

    TemporaryXdgHome home;
    testserver::TestServer server;
    UrlSession http;
    FakeClock clock{Instant(1'700'000'000s)};
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
    Url system = *Url::parse(server.baseUrl() + "/");
    DiscoveryDocument discovery = DiscoveryDocument::decode(server.discovery().document()->dump());
    fs::path lockFile = home.root() / "group" / "refresh.lock";
    std::unique_ptr<drivekit::DriveSession> session = makeSession(lockFile);
};

TEST_F(DriveSession, RefreshesFromSixtySecondsBeforeExpiry) {
    auto fresh = storeTokensExpiringIn(61s);
    EXPECT_EQ(session->accessToken(false), fresh.accessToken);
    EXPECT_EQ(tokenRequests(), 0u);

    auto expiring = storeTokensExpiringIn(60s);
    auto renewed = session->accessToken(false);
    EXPECT_NE(renewed, expiring.accessToken);
    EXPECT_EQ(tokenRequests(), 1u);
    auto stored = store->load(system);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, renewed);
    EXPECT_NE(stored->refreshToken, expiring.refreshToken);
    EXPECT_EQ(stored->expiresAt, clock.now() + 3600s);
    EXPECT_EQ(session->accessToken(false), renewed);
    EXPECT_EQ(tokenRequests(), 1u);
}

TEST_F(DriveSession, NoStoredTokensIsSignedOut) {
    EXPECT_FALSE(session->isSignedIn());
    EXPECT_THROW(session->accessToken(false), SignedOutError);
    EXPECT_THROW(session->accessToken(true), SignedOutError);
    EXPECT_EQ(tokenRequests(), 0u);

    storeTokensExpiringIn(3600s);
    EXPECT_TRUE(session->isSignedIn());
    session->signOutLocally();
    EXPECT_EQ(store->load(system), std::nullopt);
}

TEST_F(DriveSession, ConcurrentCallersShareOneRefresh) {
    // Without the lock file only the session itself keeps its callers to one refresh.
    session = makeSession(std::nullopt);
    storeTokensExpiringIn(-10s);
    server.oauth().setTokenDelay(300ms);
    std::vector<std::future<std::string>> callers;
    for (int i = 0; i < 10; ++i) {
        callers.push_back(std::async(std::launch::async, [this] { return session->accessToken(false); }));
    }
    std::set<std::string> tokens;
    for (auto& caller : callers) {
        tokens.insert(caller.get());
    }
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokenRequests(), 1u);
    EXPECT_EQ(store->load(system)->accessToken, *tokens.begin());
}

TEST_F(DriveSession, ForcedCallsRefreshOrJoinTheRunningRefresh) {
    session = makeSession(std::nullopt);
    auto fresh = storeTokensExpiringIn(3600s);
    auto forced = session->accessToken(true);
    EXPECT_NE(forced, fresh.accessToken);
    EXPECT_EQ(tokenRequests(), 1u);

    storeTokensExpiringIn(-10s);
    server.oauth().setTokenDelay(1500ms);
    auto first = std::async(std::launch::async, [this] { return session->accessToken(false); });
    waitUntil([this] { return server.oauth().tokenRequestCount() == 2; });
    auto joined = session->accessToken(true);
    EXPECT_EQ(joined, first.get());
    EXPECT_EQ(tokenRequests(), 2u);
}

TEST_F(DriveSession, FinalRefusalsDeleteTheTokens) {
    const char* codes[] = {"invalid_grant", "invalid_request", "invalid_client"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        server.clearRequests();
        storeTokensExpiringIn(-10s);
        server.script("POST", testserver::OAuthServer::tokenPath,
                      {{400, nlohmann::json{{"error", code}}.dump()}});
        EXPECT_THROW(session->accessToken(false), SignedOutError);
        EXPECT_EQ(store->load(system), std::nullopt);
        EXPECT_THROW(session->accessToken(false), SignedOutError);
        EXPECT_EQ(tokenRequests(), 1u);
    }
}

TEST_F(DriveSession, ARevokedRefreshTokenSignsOut) {
    auto stored = storeTokensExpiringIn(-10s);
    server.oauth().revokeRefreshToken(stored.refreshToken);
    EXPECT_THROW(session->accessToken(false), SignedOutError);
    EXPECT_THROW(session->accessToken(true), SignedOutError);
    EXPECT_EQ(tokenRequests(), 1u);
}

TEST_F(DriveSession, OtherFailuresKeepTheTokens) {
    struct Case {
        const char* name;
        std::vector<testserver::ScriptedAnswer> answers;
        std::function<void()> expectFailure;
    } cases[] = {
        {"HTML error",
         {{500, "<html>down</html>", {{"Content-Type", "text/html"}}}},
         [this] {
             try {
                 session->accessToken(false);
                 ADD_FAILURE();
             } catch (const drivekit::SignInError& error) {
                 EXPECT_EQ(error, drivekit::SignInError("token_failed", "The token request answered 500."));
             }
         }},
        {"another OAuth error",
         {{400, R"({"error":"temporarily_unavailable"})"}},
         [this] { EXPECT_THROW(session->accessToken(false), drivekit::SignInError); }},
        {"unreadable answer",
         {{200, R"({"access_token":"a"})"}},
         [this] { EXPECT_THROW(session->accessToken(false), drivekit::DecodingError); }},
        {"no answer",
         {{.dropConnection = true}, {.dropConnection = true}},
         [this] { EXPECT_THROW(session->accessToken(false), platform::foundation::UrlError); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = storeTokensExpiringIn(-10s);
        server.script("POST", testserver::OAuthServer::tokenPath, c.answers);
        c.expectFailure();
        EXPECT_EQ(store->load(system), stored);
        EXPECT_NE(session->accessToken(false), stored.accessToken);
    }
}

TEST_F(DriveSession, ASignInStoredDuringARefusedRefreshIsKept) {
    struct Case {
        const char* name;
        std::chrono::seconds newSignInExpiresIn;
        std::size_t expectedRequests;
    } cases[] = {{"fresh sign-in", 3600s, 1}, {"expired sign-in", -10s, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        auto stored = storeTokensExpiringIn(-10s);
        server.oauth().revokeRefreshToken(stored.refreshToken);
        server.oauth().setTokenDelay(500ms);
        auto requestsBefore = server.oauth().tokenRequestCount();
        auto caller = std::async(std::launch::async, [this] { return session->accessToken(false); });
        waitUntil([&] { return server.oauth().tokenRequestCount() == requestsBefore + 1; });
        auto issued = server.oauth().issue();
        TokenSet signedInAgain{issued.accessToken, issued.refreshToken, clock.now() + c.newSignInExpiresIn};
        store->save(system, signedInAgain);

        auto token = caller.get();
        server.oauth().setTokenDelay(0ms);
        EXPECT_EQ(tokenRequests(), c.expectedRequests);
        auto kept = store->load(system);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->accessToken, token);
        if (c.expectedRequests == 1) {
            EXPECT_EQ(token, signedInAgain.accessToken);
        } else {
            EXPECT_NE(kept->refreshToken, signedInAgain.refreshToken);
        }
    }
}

TEST_F(DriveSession, AdoptsTokensStoredWhileItWaitedForTheLock) {
    storeTokensExpiringIn(-10s);
    fs::create_directories(lockFile.parent_path());
    std::optional<FileLock> otherProcess = FileLock::acquire(lockFile);
    auto caller = std::async(std::launch::async, [this] { return session->accessToken(false); });
    waitUntil([this] { return store->loads >= 1; });
    auto theirs = storeTokensExpiringIn(3600s);
    otherProcess.reset();

    EXPECT_EQ(caller.get(), theirs.accessToken);
    EXPECT_EQ(tokenRequests(), 0u);
}

TEST_F(DriveSession, RefreshesWithTheReloadedTokenOnceTheLockIsFree) {
    storeTokensExpiringIn(-10s);
    fs::create_directories(lockFile.parent_path());
    std::optional<FileLock> otherProcess = FileLock::acquire(lockFile);
    auto caller = std::async(std::launch::async, [this] { return session->accessToken(false); });
    waitUntil([this] { return store->loads >= 1; });
    auto replaced = storeTokensExpiringIn(-5s);
    otherProcess.reset();

    auto token = caller.get();
    auto requests = server.requests("POST", testserver::OAuthServer::tokenPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("refresh_token=" + replaced.refreshToken), std::string::npos);
    EXPECT_EQ(store->load(system)->accessToken, token);
}

TEST_F(DriveSession, LockFileIsPrivateAndClosedAfterEveryRefresh) {
    storeTokensExpiringIn(-10s);
    session->accessToken(false);
    struct stat info {};
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(openDescriptorsOf(lockFile), 0);

    server.script("POST", testserver::OAuthServer::tokenPath, {{500, "{}"}});
    EXPECT_THROW(session->accessToken(true), drivekit::SignInError);
    EXPECT_EQ(openDescriptorsOf(lockFile), 0);
    EXPECT_TRUE(FileLock::tryAcquire(lockFile).has_value());
}

TEST_F(DriveSession, WithoutALockFileNoFileIsMade) {
    auto unlocked = makeSession(std::nullopt);
    storeTokensExpiringIn(-10s);
    EXPECT_FALSE(unlocked->accessToken(false).empty());
    EXPECT_EQ(tokenRequests(), 1u);
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_FALSE(fs::exists(lockFile.parent_path()));
}

TEST_F(DriveSession, AnUnopenableLockFileLeavesTheRefreshUnlocked) {
    platform::foundation::files::atomicWrite(home.root() / "not-a-folder", "");
    auto unlockable = makeSession(home.root() / "not-a-folder" / "refresh.lock");
    auto stored = storeTokensExpiringIn(-10s);
    EXPECT_NE(unlockable->accessToken(false), stored.accessToken);
    EXPECT_EQ(tokenRequests(), 1u);
}

TEST_F(DriveSession, TwoProcessesRefreshOnce) {
    auto now = platform::foundation::SystemClock::shared().now();
    auto issued = server.oauth().issue();
    drivekit::KeychainTokenStore keychain;
    keychain.save(system, TokenSet{issued.accessToken, issued.refreshToken, now - 1h});
    auto discoveryFile = home.root() / "discovery.json";
    platform::foundation::files::atomicWrite(discoveryFile, discovery.encode().dump());
    server.oauth().setTokenDelay(500ms);

    struct Probe {
        pid_t pid = 0;
        int output = -1;
    };
    std::vector<Probe> probes(2);
    for (auto& probe : probes) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        std::string program = DRIVE_SESSION_PROBE;
        std::string systemText = system.absoluteString();
        std::vector<char*> argv{program.data(), systemText.data(), const_cast<char*>(discoveryFile.c_str()),
                                const_cast<char*>(lockFile.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&probe.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        probe.output = pipeEnds[0];
    }
    std::vector<std::string> printed;
    for (auto& probe : probes) {
        std::string text;
        char buffer[256];
        ssize_t count;
        while ((count = ::read(probe.output, buffer, sizeof buffer)) > 0) {
            text.append(buffer, std::size_t(count));
        }
        ::close(probe.output);
        int status = 0;
        ASSERT_EQ(::waitpid(probe.pid, &status, 0), probe.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        printed.push_back(text);
    }
    EXPECT_EQ(tokenRequests(), 1u);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], printed[1]);
    auto stored = keychain.load(system);
    ASSERT_TRUE(stored);
    EXPECT_EQ(printed[0], stored->accessToken + "\n");
    EXPECT_NE(stored->accessToken, issued.accessToken);
}
