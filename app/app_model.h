#pragma once

#include "app/model_status.h"
#include "app/overall.h"
#include "app/transfers.h"
#include "drivekit/activity_entry.h"
#include "drivekit/activity_log.h"
#include "drivekit/connected_system.h"
#include "drivekit/provider_health.h"
#include "drivekit/token_set.h"
#include "drivekit/update_state.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/instant.h"
#include "platform/mainloop/timer.h"
#include "platform/network/path_monitor.h"
#include "platform/servicemanagement/app_service.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace app {

// The menu-bar application's one state object, on the main thread for the life of the process. The views
// bind to its properties and call its operations; they keep no state of their own. Every assignment of a
// published field emits its change signal, equal value or not, and then `changed`; where a field is set
// only when it differs, the model compares first.
//
// Asynchronous operations are coroutines on the main thread: what they wait for (the network, the
// browser, the File Provider host) runs on a worker. Each task keeps the model alive until it ends; the
// timers and the network watch hold it weakly. Made with `make`, never on the stack.
//
// Every task is made before it is awaited (`auto task = …; co_await std::move(task);`): GCC 12 destroys
// twice a lambda or aggregate built inside a co_await expression and handed to a coroutine by value.
class AppModel final : public QObject, public std::enable_shared_from_this<AppModel> {
    Q_OBJECT

    Q_PROPERTY(QVariantList systems READ viewSystems NOTIFY systemsChanged)
    Q_PROPERTY(QString status READ viewStatus NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QVariant problem READ viewProblem NOTIFY problemChanged)
    Q_PROPERTY(QVariantMap update READ viewUpdate NOTIFY updateChanged)
    Q_PROPERTY(QVariantList activity READ viewActivity NOTIFY activityChanged)
    Q_PROPERTY(QVariantMap health READ viewHealth NOTIFY healthChanged)
    Q_PROPERTY(QVariantMap transfers READ viewTransfers NOTIFY transfersChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(bool unseenAttention READ unseenAttention NOTIFY unseenAttentionChanged)
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY launchesAtLoginChanged)
    // Computed on each read from the published fields (and the keychain), so they change with any of them.
    Q_PROPERTY(QVariantMap overall READ viewOverall NOTIFY changed)
    Q_PROPERTY(QVariant signedOutSystem READ viewSignedOutSystem NOTIFY changed)
    Q_PROPERTY(QString appVersion READ viewAppVersion CONSTANT)

public:
    using Overall = app::Overall;
    using Transfers = app::Transfers;
    using PathHandler = std::function<void(const platform::network::Path&)>;

    static constexpr const char* attentionSeenAtKey = "attentionSeenAt";
    static constexpr const char* fallbackVersion = "0.0.0";
    static constexpr std::size_t activityLimit = 12;
    static constexpr std::chrono::milliseconds pollInterval{30000};
    static constexpr std::chrono::milliseconds liveInterval{1500};
    static constexpr std::chrono::milliseconds updateInterval{21600000};
    static constexpr std::chrono::seconds updateCheckAge{600};

    // What the model runs with, so that tests can give it their own.
    struct Environment {
        // The Info keys "OVAppGroup", "OVKeychainGroup" and "CFBundleShortVersionString".
        platform::foundation::Bundle bundle;
        std::shared_ptr<platform::mainloop::TimerFactory> timers;
        std::shared_ptr<const platform::foundation::Clock> clock;
        platform::servicemanagement::AppService loginItem;
        // Starts watching the network path over all interfaces and hands each report to the handler on
        // the main thread, as long as the answered monitor lives.
        std::function<std::unique_ptr<platform::network::PathMonitor>(PathHandler)> watchNetwork;

        // The program's own: its bundle, Qt timers, the system clock, its login item and the path monitor.
        static Environment standard();
    };

    // The start-up: reads the Info keys, loads the connected systems, refreshes once, starts the three
    // timers and the network watch, and begins the first update check once the caller's turn has ended.
    static std::shared_ptr<AppModel> make(Environment environment);
    ~AppModel() override;

    // Published fields.
    const std::vector<drivekit::ConnectedSystem>& systems() const { return systems_; }
    ModelStatus status() const { return status_; }
    // The status sentence in the language the user prefers now.
    std::string statusText() const;
    bool busy() const { return busy_; }
    const std::optional<std::string>& problem() const { return problem_; }
    const drivekit::UpdateState& update() const { return update_; }
    const std::vector<drivekit::ActivityEntry>& activity() const { return activity_; }
    const std::map<std::string, drivekit::ProviderHealth>& health() const { return health_; }
    const Transfers& transfers() const { return transfers_; }
    bool online() const { return online_; }
    bool unseenAttention() const { return unseenAttention_; }
    bool launchesAtLogin() const { return launchesAtLogin_; }

    // Constants and the model's own bookkeeping.
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const std::optional<platform::foundation::Instant>& activityModified() const { return activityModified_; }
    const std::optional<platform::foundation::Instant>& lastUpdateCheck() const { return lastUpdateCheck_; }

    // Connecting and disconnecting systems. Failures end in `problem`, never in the caller.
    QCoro::Task<> signIn(std::string address);
    QCoro::Task<> signInAgain(drivekit::ConnectedSystem system);
    QCoro::Task<> signOut(drivekit::ConnectedSystem system);

    // The live refresh: activity when "activity.json" changed (or when forced) and health at once; the
    // transfers once the File Provider host has answered, since it answers from another process.
    void refresh(bool force);
    // A read of the transfers from the host is under way.
    bool readingTransfers() const { return readingTransfers_; }
    Overall overall() const;
    static std::optional<platform::foundation::Instant>
    latest(const std::vector<platform::foundation::Instant>& instants);
    bool needsSignIn(const drivekit::ConnectedSystem& system) const;
    std::optional<drivekit::ConnectedSystem> signedOutSystem() const;
    Q_INVOKABLE void menuOpened();
    QCoro::Task<> syncNow();
    Q_INVOKABLE void setLaunchesAtLogin(bool launches);

    // The update check and the file manager.
    QCoro::Task<> checkForUpdate();
    std::string appVersion() const;
    Q_INVOKABLE void openUpdate();
    QCoro::Task<> reveal(drivekit::ActivityEntry entry);
    QCoro::Task<> openInFinder(drivekit::ConnectedSystem system);

    // The views' side: each starts the operation as a task of its own and returns at once. Systems are
    // named by their domain identifier, activity entries by their id.
    Q_INVOKABLE void startSignIn(const QString& address);
    Q_INVOKABLE void startSignInAgain(const QString& domainId);
    Q_INVOKABLE void startSignOut(const QString& domainId);
    Q_INVOKABLE void startSyncNow();
    Q_INVOKABLE void startReveal(const QString& entryId);
    Q_INVOKABLE void startOpenInFinder(const QString& domainId);
    Q_INVOKABLE bool needsSignIn(const QString& domainId) const;

signals:
    void systemsChanged();
    void statusChanged();
    void busyChanged();
    void problemChanged();
    void updateChanged();
    void activityChanged();
    void healthChanged();
    void transfersChanged();
    void onlineChanged();
    void unseenAttentionChanged();
    void launchesAtLoginChanged();
    // After every assignment of any published field.
    void changed();

private:
    explicit AppModel(Environment environment);
    void start();

    template <typename T>
    void publish(T& field, T value, void (AppModel::*signal)()) {
        field = std::move(value);
        emit(this->*signal)();
        emit changed();
    }
    void setStatus(ModelStatus status);
    void setProblem(std::optional<std::string> problem);
    void setBusy(bool busy);
    void setSystems(std::vector<drivekit::ConnectedSystem> systems);
    void setUpdate(drivekit::UpdateState update);
    void setLaunchesAtLoginFromService();
    void setOnline(bool online);

    // Runs `task` (already started) to its end while keeping the model alive.
    void keepRunning(QCoro::Task<> task);
    // A timer block that, while the model exists, starts `operation` as a task of its own.
    std::function<void()> tick(QCoro::Task<> (AppModel::*operation)());
    platform::foundation::Instant now() const;

    QCoro::Task<> runSignIn(std::function<QCoro::Task<>()> steps,
                            void (AppModel::*report)(std::exception_ptr));
    QCoro::Task<> connectSystem(std::string address);
    QCoro::Task<> renewSignIn(drivekit::ConnectedSystem system);
    void reportSignInFailure(std::exception_ptr failure);
    void reportSignInAgainFailure(std::exception_ptr failure);
    QCoro::Task<drivekit::TokenSet> browserSignIn(drivekit::DiscoveryDocument document);
    QCoro::Task<> setUpDrive(drivekit::ConnectedSystem system);

    void loadActivity(const drivekit::ActivityLog& log);
    void refreshHealth(const drivekit::ActivityLog& log);
    void refreshTransfers();
    void transfersRead(const Transfers& transfers);
    void showInFileManager(const std::filesystem::path& item);

    std::optional<drivekit::ConnectedSystem> systemWithDomain(const QString& domainId) const;

    QVariantList viewSystems() const;
    QString viewStatus() const;
    QVariant viewProblem() const;
    QVariantMap viewUpdate() const;
    QVariantList viewActivity() const;
    QVariantMap viewHealth() const;
    QVariantMap viewTransfers() const;
    QVariantMap viewOverall() const;
    QVariant viewSignedOutSystem() const;
    QString viewAppVersion() const;

    Environment environment_;

    std::vector<drivekit::ConnectedSystem> systems_;
    ModelStatus status_ = ModelStatus::notSignedIn;
    bool busy_ = false;
    std::optional<std::string> problem_;
    drivekit::UpdateState update_ = drivekit::UpdateState::current();
    std::vector<drivekit::ActivityEntry> activity_;
    std::map<std::string, drivekit::ProviderHealth> health_;
    Transfers transfers_;
    bool online_ = true;
    bool unseenAttention_ = false;
    bool launchesAtLogin_ = false;

    std::optional<std::filesystem::path> directory_;
    std::optional<std::string> keychainGroup_;
    std::unique_ptr<platform::mainloop::Timer> timer_;
    std::unique_ptr<platform::mainloop::Timer> updateTimer_;
    std::unique_ptr<platform::mainloop::Timer> liveTimer_;
    std::optional<platform::foundation::Instant> activityModified_;
    std::optional<platform::foundation::Instant> lastUpdateCheck_;
    std::unique_ptr<platform::network::PathMonitor> network_;
    bool readingTransfers_ = false;
    bool transfersAgain_ = false;
};

} // namespace app
