/*
 * Connects a system, renews its sign-in and disconnects it. Connecting runs discovery, the browser
 * sign-in, the saving of tokens and the registration of a domain in that order; renewal does the
 * first three and then signals the existing domain. Both run inside `runSignIn`, so their steps
 * simply throw and a report method turns the failure into `problem`. Network and browser work and
 * the calls that add, signal or remove a domain run on a worker, while the published fields change
 * between the awaits.
 */
#include "app/app_log.h"
#include "app/app_model.h"
#include "app/drive_setup_error.h"
#include "app/model_texts.h"
#include "app/sign_in_cancelled_error.h"
#include "app/system_domain.h"
#include "app/web_auth_session.h"
#include "drivekit/app_version.h"
#include "drivekit/connected_systems.h"
#include "drivekit/discovery_client.h"
#include "drivekit/keychain_token_store.h"
#include "drivekit/sign_in.h"
#include "drivekit/sign_in_error.h"
#include "drivekit/system_address.h"
#include "platform/foundation/error.h"
#include "platform/foundation/error_description.h"
#include "platform/foundation/url_session.h"
#include "platform/mainloop/worker.h"

namespace app {
namespace {

using drivekit::SignInError;
using platform::fileprovider::DomainRemovalMode;
using platform::fileprovider::ItemIdentifier;
using platform::fileprovider::Manager;
using platform::foundation::describe;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::Url;
using platform::mainloop::onWorker;

// Takes the URL by value, and the worker's block copies it again, so neither depends on an
// argument of the caller while the fetch runs.
QCoro::Task<drivekit::DiscoveryDocument> discover(Url system) {
    auto fetch = onWorker([system] {
        return drivekit::DiscoveryClient(platform::foundation::UrlSession::shared()).fetch(system);
    });
    co_return co_await std::move(fetch);
}

void requireDriveEnabled(const drivekit::DiscoveryDocument& document) {
    // An empty client id is still one.
    if (!document.enabled || !document.clientId) {
        // The message given here is what the user sees, since both report methods show a
        // `SignInError` by its message unless the code is "access_denied".
        throw SignInError("drive_disabled", modelTexts::driveDisabled());
    }
}

// The document's name when it has one, else the system's host.
std::string displayNameFor(const drivekit::DiscoveryDocument& document, const Url& system) {
    // An empty name counts as none. The name "Werk" gives "Ormvale – Werk"; with neither a name
    // nor a host the result is "Ormvale – Ormvale".
    std::string name = document.name && !document.name->empty() ? *document.name : system.host();
    return "Ormvale – " + (name.empty() ? std::string("Ormvale") : name);
}

// Failures of both signal calls change nothing: the extension retries on its own.
QCoro::Task<> ignoringFailure(QCoro::Task<> call) {
    try {
        co_await std::move(call);
    } catch (const std::exception&) {
    }
}

} // namespace

// Not a coroutine itself: it passes on the task of `runSignIn`, whose frame owns the block and
// with it the address until the steps have ended.
QCoro::Task<> AppModel::signIn(std::string address) {
    return runSignIn([this, address = std::move(address)] { return connectSystem(address); },
                     &AppModel::reportSignInFailure);
}

// Both sign-ins run alike: the last problem cleared and `busy` set while their steps run, a failure
// reported in the end.
QCoro::Task<> AppModel::runSignIn(std::function<QCoro::Task<>()> steps,
                                  void (AppModel::*report)(std::exception_ptr)) {
    setProblem(std::nullopt);
    setBusy(true);
    std::exception_ptr failure;
    // May stand outside the try block as long as the steps are coroutines: what they throw, even
    // before their first suspension, is kept in the task and rethrown by the co_await below.
    auto running = steps();
    try {
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported before `busy` is cleared, so a view that reacts to the end of the work already
    // finds the problem set.
    if (failure) {
        (this->*report)(failure);
    }
    setBusy(false);
}

QCoro::Task<> AppModel::connectSystem(std::string address) {
    if (!directory_) {
        throw SignInError("no_container", modelTexts::noContainer());
    }
    // A `SystemAddressError` thrown here ends as the text that the input is not an address.
    auto systemUrl = drivekit::SystemAddress::normalise(address);
    auto discovery = discover(systemUrl);
    auto document = co_await std::move(discovery);
    appLog().notice("discovery of %{public}s: enabled %{bool}d", systemUrl.absoluteString(),
                    document.enabled);
    // This check and the version check come before the browser step, so nobody signs in to a
    // system that the application cannot use.
    requireDriveEnabled(document);
    if (drivekit::AppVersion::isOlder(appVersion(), document.minAppVersion)) {
        throw SignInError("update_required", modelTexts::updateRequired());
    }
    auto browserStep = browserSignIn(document);
    auto tokens = co_await std::move(browserStep);
    // Saved before the drive is set up; if that fails for a system not connected before,
    // `setUpDrive` removes the tokens again.
    drivekit::KeychainTokenStore(keychainGroup_).save(systemUrl, tokens);

    drivekit::ConnectedSystem system{drivekit::ConnectedSystem::domainIdFor(systemUrl), systemUrl,
                                     displayNameFor(document, systemUrl), document};
    auto registration = setUpDrive(system);
    co_await std::move(registration);
    appLog().info("connected %{public}s", system.domainId);

    // Read back from the store and not appended, so the list is the one the next start would load.
    // It has to be set before the refresh, which keeps activity only for domains in `systems_`.
    setSystems(drivekit::ConnectedSystems(*directory_).all());
    setStatus(ModelStatus::upToDate);
    refresh(true);
    try {
        environment_.loginItem.registerService();
    } catch (const std::exception&) {
        // Opening at login is a convenience; the connection stands without it.
    }
    // Runs whether or not the registration succeeded, so the property shows the service's own
    // answer.
    setLaunchesAtLoginFromService();
    auto opening = openInFinder(system);
    co_await std::move(opening);
}

// Saves the system and registers its domain, or leaves things as they were before: a system that is
// saved but has no domain would show nowhere until the next start and then as connected without a drive.
QCoro::Task<> AppModel::setUpDrive(drivekit::ConnectedSystem system) {
    drivekit::ConnectedSystems systems(*directory_);
    // Has to be read before `save`, as it is the record to which a failed registration returns.
    auto before = systems.find(system.domainId);
    std::exception_ptr failure;
    try {
        systems.save(system);
        auto registration = onWorker([domain = domainOf(system)] { Manager::addDomain(domain); });
        co_await std::move(registration);
        // Success leaves here; everything after the handler is the way back from a failure.
        co_return;
    } catch (...) {
        // Kept so that the rollback can have its own try block and the error thrown at the end
        // still describes the first failure.
        failure = std::current_exception();
    }
    try {
        // A system connected before gets its old record back and keeps the tokens just saved. A
        // new one loses both record and tokens, so no trace of the attempt remains in either
        // store.
        if (before) {
            systems.save(*before);
        } else {
            systems.remove(system.domainId);
            drivekit::KeychainTokenStore(keychainGroup_).remove(system.system);
        }
    } catch (const std::exception& error) {
        // A failed rollback is only logged; the caller still learns of the set-up failure that led
        // to it.
        appLog().error("the record of %{public}s could not be restored: %{public}s", system.domainId,
                       std::string(error.what()));
    }
    // The separate type lets `reportSignInFailure` say that the drive was not set up, where
    // another exception would end as no system found.
    throw DriveSetupError(describe(failure));
}

QCoro::Task<drivekit::TokenSet> AppModel::browserSignIn(drivekit::DiscoveryDocument document) {
    // The flow's time source holds the clock itself and so does not reach into the model from the
    // worker.
    auto clock = environment_.clock;
    drivekit::SignIn flow(platform::foundation::UrlSession::shared(), [clock] { return clock->now(); });
    WebAuthSession browser;
    // Capturing by reference works because `document`, `flow` and `browser` live in this
    // coroutine's frame, which stays suspended until the worker is done.
    auto signingIn = onWorker([&] { return flow.signIn(document, browser); });
    co_return co_await std::move(signingIn);
}

void AppModel::reportSignInFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SignInCancelledError&) {
        // Cancelling is no failure to show: `runSignIn` has already cleared the last problem, and
        // it stays empty.
        return;
    } catch (const SignInError& error) {
        appLog().error("sign-in failed: %{public}s %{public}s", error.code, error.message);
        // "access_denied" is the OAuth code for a refused request and gets a text of its own.
        // Other codes, such as "drive_disabled", show the message they were thrown with.
        setProblem(error.code == "access_denied" ? modelTexts::signInDeclined() : error.message);
    } catch (const drivekit::SystemAddressError&) {
        setProblem(modelTexts::notAnAddress());
    } catch (const DriveSetupError& error) {
        appLog().error("sign-in failed: %{public}s", std::string(error.what()));
        setProblem(modelTexts::driveNotSetUp());
    } catch (...) {
        appLog().error("sign-in failed: %{public}s", describe(failure));
        setProblem(modelTexts::noSystemFound());
    }
}

QCoro::Task<> AppModel::signInAgain(drivekit::ConnectedSystem system) {
    return runSignIn([this, system = std::move(system)] { return renewSignIn(system); },
                     &AppModel::reportSignInAgainFailure);
}

QCoro::Task<> AppModel::renewSignIn(drivekit::ConnectedSystem system) {
    // The document is read anew for this sign-in only: the stored one stays, and the domain stays
    // registered as it is.
    auto discovery = discover(system.system);
    auto document = co_await std::move(discovery);
    requireDriveEnabled(document);
    auto browserStep = browserSignIn(document);
    auto tokens = co_await std::move(browserStep);
    // Replaces the tokens only after the browser step has succeeded; a cancelled or failed renewal
    // leaves the stored ones untouched.
    drivekit::KeychainTokenStore(keychainGroup_).save(system.system, tokens);
    if (directory_) {
        // `needsSignIn` goes by the health record as well as the token, so the success is recorded
        // before the refresh below reads health again.
        drivekit::ActivityLog(*directory_).recordOk(system.domainId, now());
    }
    if (auto manager = managerOf(system)) {
        // First tells the host that the missing sign-in is resolved, then, once that call has
        // ended, asks it to look at the working set. The new tokens stand even if either call
        // fails.
        auto resolved = ignoringFailure(onWorker([manager = *manager] {
            manager.signalErrorResolved(
                platform::foundation::Error::fileProvider(FileProviderErrorCode::notAuthenticated));
        }));
        co_await std::move(resolved);
        auto signalled = ignoringFailure(
            onWorker([manager = *manager] { manager.signalEnumerator(ItemIdentifier::workingSet); }));
        co_await std::move(signalled);
    }
    refresh(true);
    setStatus(ModelStatus::upToDate);
}

// Has no branches for address or set-up failures, since a renewal starts from a stored URL and
// registers no domain.
void AppModel::reportSignInAgainFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SignInCancelledError&) {
        return;
    } catch (const SignInError& error) {
        setProblem(error.code == "access_denied" ? modelTexts::signInDeclined() : error.message);
    } catch (...) {
        appLog().error("sign-in again failed: %{public}s", describe(failure));
        setProblem(modelTexts::noSystemFound());
    }
}

QCoro::Task<> AppModel::signOut(drivekit::ConnectedSystem system) {
    std::optional<std::filesystem::path> kept;
    // This mode removes the domain but preserves local changes not yet uploaded; the answered
    // path, if there is one, is shown to the user below.
    auto removal = onWorker([domain = domainOf(system)] {
        return Manager::removeDomain(domain, DomainRemovalMode::preserveDirtyUserData);
    });
    try {
        kept = co_await std::move(removal);
    } catch (const std::exception&) {
        // Counts as nothing kept: the system is forgotten all the same.
    }
    if (kept) {
        appLog().notice("sign-out kept local changes in %{public}s", kept->string());
        showInFileManager(*kept);
    }
    // Runs whatever came of the removal, so the tokens go even when the domain could not be
    // removed.
    drivekit::KeychainTokenStore(keychainGroup_).remove(system.system);
    if (directory_) {
        try {
            drivekit::ConnectedSystems(*directory_).remove(system.domainId);
        } catch (const std::exception&) {
            // The record stays until the next sign-out; the tokens are gone already.
        }
        // Outside the try block, so the system's activity is forgotten even when its record could
        // not be removed.
        drivekit::ActivityLog(*directory_).forget(system.domainId);
    }
    // Read from the store again: a record that could not be removed stays in the list and, its
    // tokens being gone, counts as signed out.
    setSystems(directory_ ? drivekit::ConnectedSystems(*directory_).all()
                          : std::vector<drivekit::ConnectedSystem>{});
    refresh(true);
    // With other systems left the status keeps its value, though its signals are emitted again;
    // only an empty list changes it to not signed in.
    setStatus(systems_.empty() ? ModelStatus::notSignedIn : status_);
}

} // namespace app
