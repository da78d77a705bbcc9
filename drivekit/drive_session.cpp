#include "drivekit/drive_session.h"

#include "drivekit/sign_in_error.h"
#include "drivekit/signed_out_error.h"
#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"

#include <thread>

namespace drivekit {
namespace {

using platform::foundation::FileLock;

bool isFinalRefusal(const SignInError& error) {
    return error.code == "invalid_grant" || error.code == "invalid_request" || error.code == "invalid_client";
}

// The cross-process refresh lock, tried every `lockRetryDelay` and given up after `lockTries` tries, or
// none when the file cannot be opened: the refresh then runs without it.
std::optional<FileLock> takeRefreshLock(const std::optional<std::filesystem::path>& lockFile) {
    if (!lockFile) {
        return std::nullopt;
    }
    try {
        platform::foundation::files::createDirectories(lockFile->parent_path());
    } catch (const std::filesystem::filesystem_error&) {
        // Opening the file tells whether the lock can be had.
    }
    try {
        for (int tries = 0; tries < DriveSession::lockTries; ++tries) {
            if (auto lock = FileLock::tryAcquire(*lockFile)) {
                return lock;
            }
            std::this_thread::sleep_for(DriveSession::lockRetryDelay);
        }
    } catch (const std::filesystem::filesystem_error&) {
        // No lock file: refreshes are serialised only within this process.
    }
    return std::nullopt;
}

} // namespace

DriveSession::DriveSession(platform::foundation::Url system, DiscoveryDocument discovery,
                           std::shared_ptr<TokenStore> store, SignIn signIn,
                           std::optional<std::filesystem::path> lockFile,
                           std::function<platform::foundation::Instant()> now)
    : system_(std::move(system)), discovery_(std::move(discovery)), store_(std::move(store)),
      signIn_(std::move(signIn)), lockFile_(std::move(lockFile)), now_(std::move(now)) {}

bool DriveSession::isSignedIn() const {
    return store_->load(system_).has_value();
}

void DriveSession::signOutLocally() {
    store_->remove(system_);
}

std::string DriveSession::accessToken(bool forceRefresh) {
    std::shared_future<std::string> flight;
    std::optional<std::promise<std::string>> started;
    std::optional<TokenSet> loaded;
    {
        std::lock_guard guard(mutex_);
        loaded = store_->load(system_);
        if (!loaded) {
            throw SignedOutError();
        }
        if (!forceRefresh && !loaded->needsRefresh(now_())) {
            return loaded->accessToken;
        }
        if (refreshing_) {
            flight = *refreshing_;
        } else {
            started.emplace();
            flight = started->get_future().share();
            refreshing_ = flight;
        }
    }
    if (started) {
        try {
            started->set_value(lockedRefresh(*loaded));
        } catch (...) {
            started->set_exception(std::current_exception());
        }
        std::lock_guard guard(mutex_);
        refreshing_.reset();
    }
    return flight.get();
}

std::string DriveSession::lockedRefresh(const TokenSet& loaded) {
    auto lock = takeRefreshLock(lockFile_);
    return refreshHoldingLock(loaded);
}

// Runs with the refresh lock held (or given up), so the store is read again here: another process, or
// a new sign-in, may have replaced the tokens meanwhile.
std::string DriveSession::refreshHoldingLock(TokenSet current) {
    while (true) {
        auto reloaded = store_->load(system_);
        if (!reloaded) {
            throw SignedOutError();
        }
        if (reloaded->refreshToken != current.refreshToken && !reloaded->needsRefresh(now_())) {
            return reloaded->accessToken;
        }
        current = *reloaded;
        try {
            auto renewed = signIn_.refresh(discovery_, current.refreshToken);
            store_->save(system_, renewed);
            return renewed.accessToken;
        } catch (const SignInError& error) {
            if (!isFinalRefusal(error)) {
                throw;
            }
        }
        // The refresh token was refused for good. Only the tokens it belongs to are deleted: a sign-in
        // stored while the request ran is used instead.
        auto afterRefusal = store_->load(system_);
        if (!afterRefusal) {
            throw SignedOutError();
        }
        if (afterRefusal->refreshToken == current.refreshToken) {
            store_->remove(system_);
            throw SignedOutError();
        }
    }
}

} // namespace drivekit
