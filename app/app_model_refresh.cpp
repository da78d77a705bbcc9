/*
 * Keeps activity, health, transfers and status current and derives the overall state from them.
 * `refresh` reads the activity log directly but leaves the transfer counts to a worker, whose
 * answer comes back through `transfersRead`. `syncNow` signals the File Provider domains of the
 * systems that have a token, and `menuOpened` forces a refresh and marks attention as seen.
 * `overall` and `needsSignIn` store nothing: they compute their answer from the fields and the
 * keychain on each call.
 */
#include "app/app_log.h"
#include "app/app_model.h"
#include "app/model_texts.h"
#include "app/system_domain.h"
#include "app/transfer_tally.h"
#include "drivekit/keychain_token_store.h"
#include "platform/foundation/tasks.h"
#include "platform/foundation/user_defaults.h"
#include "platform/mainloop/worker.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace app {
namespace {

using platform::fileprovider::ItemIdentifier;
using platform::foundation::Instant;
using platform::foundation::Progress;
using platform::foundation::UserDefaults;

// The running uploads and downloads of the systems' domains; a domain without a manager, or whose host
// cannot be asked, counts nothing.
AppModel::Transfers transfersOf(const std::vector<platform::fileprovider::Domain>& domains) {
    TransferTally tally;
    for (const auto& domain : domains) {
        // The try block is inside the loop so that a failure with one domain leaves the counts of
        // the others intact.
        try {
            auto manager = platform::fileprovider::Manager::forDomain(domain);
            if (!manager) {
                continue;
            }
            for (auto kind :
                 {Progress::FileOperationKind::uploading, Progress::FileOperationKind::downloading}) {
                tally.add(kind, *manager->globalProgress(kind));
            }
        } catch (const std::exception&) {
            // The registry could not be read: this system counts nothing this time.
        }
    }
    return tally.transfers();
}

// Before the menu was ever opened there is no stored time; the earliest instant then makes any
// later entry that needs attention count as unseen.
Instant attentionSeenAt() {
    return UserDefaults::standard().get<Instant>(AppModel::attentionSeenAtKey).value_or(Instant::min());
}

} // namespace

void AppModel::refresh(bool force) {
    if (!directory_) {
        return;
    }
    drivekit::ActivityLog log(*directory_);
    auto modified = log.modified();
    // Compares for difference, not for a later time, so a log replaced by one with an older date
    // is loaded too.
    if (force || modified != activityModified_) {
        // This time was taken before the entries are read. A write that lands in between therefore
        // shows as a change at the next refresh and is not missed.
        activityModified_ = modified;
        loadActivity(log);
    }
    refreshHealth(log);
    refreshTransfers();
}

void AppModel::loadActivity(const drivekit::ActivityLog& log) {
    std::set<std::string> domains;
    for (const auto& system : systems_) {
        domains.insert(system.domainId);
    }
    // The limit applies to the shared log before other domains are dropped, as the extension's
    // processes may share it with systems no longer connected.
    auto entries = log.recent(activityLimit);
    // If 5 of 12 recent entries belong to domains no longer connected, 7 rows remain; the list is
    // not filled up again.
    std::erase_if(entries,
                  [&](const drivekit::ActivityEntry& entry) { return !domains.contains(entry.domainId); });
    publish(activity_, std::move(entries), &AppModel::activityChanged);

    auto seen = attentionSeenAt();
    // Goes over `activity_`, as `entries` has been moved from. Entries of dropped domains are gone
    // by now and cannot raise the flag.
    bool unseen =
        std::any_of(activity_.begin(), activity_.end(), [seen](const drivekit::ActivityEntry& entry) {
            // An entry made at exactly the stored instant counts as seen.
            return entry.needsAttention() && entry.at > seen;
        });
    publish(unseenAttention_, unseen, &AppModel::unseenAttentionChanged);
}

void AppModel::refreshHealth(const drivekit::ActivityLog& log) {
    std::vector<std::string> domains;
    for (const auto& system : systems_) {
        domains.push_back(system.domainId);
    }
    auto health = log.health(domains);
    // The live timer comes here every 1.5 seconds; publishing equal records would make the views
    // update each time for nothing.
    if (health != health_) {
        publish(health_, std::move(health), &AppModel::healthChanged);
    }
}

// Asking the host blocks until it answers, which no drawing should wait for: a worker asks, and the counts
// are assigned on the main thread once they came, only when they differ. One read runs at a time; a
// refresh during a read asks for another, as the systems may have changed since it began.
void AppModel::refreshTransfers() {
    if (readingTransfers_) {
        transfersAgain_ = true;
        return;
    }
    readingTransfers_ = true;
    // Cleared as the read begins, so it tells only of refreshes during this read. Three of them
    // lead to one further read, not three.
    transfersAgain_ = false;
    std::vector<platform::fileprovider::Domain> domains;
    for (const auto& system : systems_) {
        domains.push_back(domainOf(system));
    }
    // The worker gets its own list of domains and a weak pointer, so it neither reads the model's
    // fields nor keeps the model alive.
    platform::foundation::Tasks::shared().run([model = weak_from_this(), domains = std::move(domains)] {
        auto transfers = transfersOf(domains);
        // Called from a worker, the default connection type queues the block for the application
        // object's thread. The model is locked and changed there, not on the worker.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [model, transfers] {
            if (auto alive = model.lock()) {
                alive->transfersRead(transfers);
            }
        });
    });
}

void AppModel::transfersRead(const Transfers& transfers) {
    // Must be reset before `refreshTransfers` is called below, which would otherwise only set
    // `transfersAgain_` and return.
    readingTransfers_ = false;
    if (transfers != transfers_) {
        publish(transfers_, transfers, &AppModel::transfersChanged);
    }
    if (transfersAgain_) {
        refreshTransfers();
    }
}

// The first state that applies wins. With two uploads running and one system recorded as
// unreachable the answer is offline, not syncing; a signed-out system comes before both.
AppModel::Overall AppModel::overall() const {
    if (systems_.empty()) {
        return Overall::notSignedIn();
    }
    if (update_.ifRequired()) {
        return Overall::updateRequired();
    }
    if (signedOutSystem()) {
        return Overall::signedOut();
    }
    if (!online_) {
        return Overall::offline();
    }
    std::vector<Instant> lastOks;
    for (const auto& system : systems_) {
        auto record = health_.find(system.domainId);
        // A system without a record adds no time and does not stand in the way of the up-to-date
        // state.
        if (record == health_.end()) {
            continue;
        }
        if (record->second.problem == drivekit::ProviderHealth::Problem::unreachable) {
            return Overall::offline();
        }
        if (record->second.lastOkAt) {
            lastOks.push_back(*record->second.lastOkAt);
        }
    }
    if (transfers_.uploading + transfers_.downloading > 0) {
        return Overall::syncing();
    }
    return Overall::upToDate(latest(lastOks));
}

std::optional<Instant> AppModel::latest(const std::vector<Instant>& instants) {
    // For an empty range `max_element` answers the end iterator, which must not be dereferenced.
    if (instants.empty()) {
        return std::nullopt;
    }
    return *std::max_element(instants.begin(), instants.end());
}

// Either sign is enough: no token in the keychain, or a token that is still there while the health
// record says signed out.
bool AppModel::needsSignIn(const drivekit::ConnectedSystem& system) const {
    if (!drivekit::KeychainTokenStore(keychainGroup_).load(system.system)) {
        return true;
    }
    auto record = health_.find(system.domainId);
    return record != health_.end() && record->second.problem == drivekit::ProviderHealth::Problem::signedOut;
}

std::optional<drivekit::ConnectedSystem> AppModel::signedOutSystem() const {
    auto found =
        std::find_if(systems_.begin(), systems_.end(),
                     [this](const drivekit::ConnectedSystem& system) { return needsSignIn(system); });
    return found == systems_.end() ? std::nullopt : std::optional(*found);
}

// The refresh comes first because it publishes the flag by the previously stored time; clearing
// the flag before it could be undone at once.
void AppModel::menuOpened() {
    refresh(true);
    auto openedAt = now();
    UserDefaults::standard().set(attentionSeenAtKey, openedAt);
    publish(unseenAttention_, false, &AppModel::unseenAttentionChanged);
    // A check 540 seconds ago is left to stand, one 660 seconds ago is repeated, and so is one
    // that never took place.
    if (!lastUpdateCheck_ || openedAt - *lastUpdateCheck_ > updateCheckAge) {
        keepRunning(checkForUpdate());
    }
}

QCoro::Task<> AppModel::syncNow() {
    if (update_.ifRequired()) {
        setStatus(ModelStatus::updateRequired);
        co_return;
    }
    setStatus(ModelStatus::syncing);
    drivekit::KeychainTokenStore store(keychainGroup_);
    // A copy, because `systems_` may be replaced while the loop is suspended, which would
    // invalidate its iterators.
    auto systems = systems_;
    for (const auto& system : systems) {
        if (!store.load(system.system)) {
            // The loop goes on with the other systems; the changed status keeps the end of the
            // method from reporting up to date.
            setStatus(ModelStatus::signInEnded);
            continue;
        }
        auto manager = managerOf(system);
        if (!manager) {
            continue;
        }
        auto signal = platform::mainloop::onWorker(
            [manager = *manager] { manager.signalEnumerator(ItemIdentifier::workingSet); });
        try {
            co_await std::move(signal);
        } catch (const std::exception&) {
            // The next poll signals again.
        }
    }
    // Only an untouched `syncing` becomes `upToDate`. If the first of two systems has no token and
    // the second is signalled, `signInEnded` remains, as does another status set during an await.
    if (status_ == ModelStatus::syncing) {
        setStatus(ModelStatus::upToDate);
    }
}

void AppModel::setLaunchesAtLogin(bool launches) {
    try {
        launches ? environment_.loginItem.registerService() : environment_.loginItem.unregisterService();
    } catch (const std::exception& error) {
        appLog().error("login item: %{public}s", error.what());
    }
    // Runs after a failure as well, so a switch bound to the property returns to the service's
    // actual state.
    setLaunchesAtLoginFromService();
}

} // namespace app
