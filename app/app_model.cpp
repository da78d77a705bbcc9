/*
 * Starts the menu-bar model, publishes its fields and translates between it and the views. `make`
 * first puts the object into a shared pointer and then calls `start`, because the timers and the
 * network watch need weak pointers to it. Timer ticks and view calls start coroutines and pass
 * them to `keepRunning`, while the setters go through `publish`. The view getters convert the
 * current fields to Qt values on each read, and the views name systems and entries by string ids
 * that are looked up here.
 */
#include "app/app_model.h"

#include "app/app_log.h"
#include "app/model_texts.h"
#include "app/view_values.h"
#include "drivekit/connected_systems.h"
#include "drivekit/group_keys.h"
#include "platform/foundation/app_group.h"

#include <QCoreApplication>

namespace app {
namespace {

using platform::servicemanagement::AppService;

// Without the Info key there is no container; the model then starts with no systems and `refresh`
// returns at once.
std::optional<std::filesystem::path> containerOf(const platform::foundation::Bundle& bundle) {
    auto group = bundle.string(drivekit::groupKeys::appGroup);
    return group ? platform::foundation::AppGroup::containerDirectory(*group) : std::nullopt;
}

std::unique_ptr<platform::network::PathMonitor> startPathMonitor(AppModel::PathHandler handler) {
    auto monitor = std::make_unique<platform::network::PathMonitor>();
    monitor->setPathUpdateHandler(std::move(handler));
    monitor->start();
    return monitor;
}

// The unnamed shared pointer is a parameter and so lives in the coroutine frame, which holds the
// model until `task` has ended.
QCoro::Task<> keepingAlive(std::shared_ptr<AppModel>, QCoro::Task<> task) {
    co_await std::move(task);
}

} // namespace

AppModel::Environment AppModel::Environment::standard() {
    return Environment{platform::foundation::Bundle::main(),
                       std::make_shared<platform::mainloop::QtTimerFactory>(),
                       std::make_shared<platform::foundation::SystemClock>(), AppService::mainAppService(),
                       startPathMonitor};
}

// The constructor is private, so `make_shared` cannot reach it. `start` must wait until the shared
// pointer owns the object: inside the constructor `weak_from_this` would be empty and
// `shared_from_this` would throw.
std::shared_ptr<AppModel> AppModel::make(Environment environment) {
    std::shared_ptr<AppModel> model(new AppModel(std::move(environment)));
    model->start();
    return model;
}

// Members are initialised in the order of their declaration, and `environment_` is declared first,
// so the others can read from it. The fields are set without `publish`, as nothing can be
// connected to the signals yet.
AppModel::AppModel(Environment environment)
    : environment_(std::move(environment)),
      launchesAtLogin_(environment_.loginItem.status() == AppService::Status::enabled),
      directory_(containerOf(environment_.bundle)),
      keychainGroup_(environment_.bundle.string(drivekit::groupKeys::keychainGroup)) {
    if (directory_) {
        systems_ = drivekit::ConnectedSystems(*directory_).all();
    }
    status_ = systems_.empty() ? ModelStatus::notSignedIn : ModelStatus::upToDate;
}

AppModel::~AppModel() = default;

void AppModel::start() {
    appLog().notice("started, container %{bool,public}d, %ld systems", directory_.has_value(),
                    systems_.size());
    timer_ = environment_.timers->scheduledTimer(pollInterval, true, tick(&AppModel::syncNow));
    // Forced because `activityModified_` is still empty: a log that also answers no modification
    // time would compare equal and be skipped.
    refresh(true);
    std::weak_ptr<AppModel> weak = weak_from_this();
    // `refresh` is no coroutine and takes an argument, so it does not fit `tick` and gets a block
    // of its own.
    liveTimer_ = environment_.timers->scheduledTimer(liveInterval, true, [weak] {
        if (auto model = weak.lock()) {
            model->refresh(false);
        }
    });
    network_ = environment_.watchNetwork([weak](const platform::network::Path& path) {
        bool satisfied = path.status == platform::network::Path::Status::satisfied;
        // Queued, so `setOnline` runs in a later turn of the event loop even if the report comes
        // while the monitor is being started. The weak pointer is locked only then, and a report
        // that arrives after the model has gone is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, satisfied] {
                if (auto model = weak.lock()) {
                    model->setOnline(satisfied);
                }
            },
            Qt::QueuedConnection);
    });
    // The first check begins once the start-up has returned, and holds the model while it runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = shared_from_this()] { model->keepRunning(model->checkForUpdate()); }, Qt::QueuedConnection);
    // 21,600,000 ms are six hours; the queued call above covers the time until the first tick.
    updateTimer_ = environment_.timers->scheduledTimer(updateInterval, true, tick(&AppModel::checkForUpdate));
}

void AppModel::setStatus(ModelStatus status) {
    publish(status_, status, &AppModel::statusChanged);
}

void AppModel::setProblem(std::optional<std::string> problem) {
    publish(problem_, std::move(problem), &AppModel::problemChanged);
}

void AppModel::setBusy(bool busy) {
    publish(busy_, busy, &AppModel::busyChanged);
}

void AppModel::setSystems(std::vector<drivekit::ConnectedSystem> systems) {
    publish(systems_, std::move(systems), &AppModel::systemsChanged);
}

void AppModel::setUpdate(drivekit::UpdateState update) {
    publish(update_, std::move(update), &AppModel::updateChanged);
}

// Goes by what the service reports, not by what was asked of it. Only `enabled` counts as on; any
// other status shows as off.
void AppModel::setLaunchesAtLoginFromService() {
    publish(launchesAtLogin_, environment_.loginItem.status() == AppService::Status::enabled,
            &AppModel::launchesAtLoginChanged);
}

void AppModel::setOnline(bool online) {
    publish(online_, online, &AppModel::onlineChanged);
}

// Nothing awaits the task returned by `keepingAlive`, so an operation has to deal with its own
// failures: an exception that leaves it reaches no caller.
void AppModel::keepRunning(QCoro::Task<> task) {
    keepingAlive(shared_from_this(), std::move(task));
}

// `model` is held only during the call; for the time the operation is suspended, `keepRunning`
// takes a reference of its own. A tick after the model has gone does nothing.
std::function<void()> AppModel::tick(QCoro::Task<> (AppModel::*operation)()) {
    return [weak = weak_from_this(), operation] {
        if (auto model = weak.lock()) {
            model->keepRunning(((*model).*operation)());
        }
    };
}

platform::foundation::Instant AppModel::now() const {
    return environment_.clock->now();
}

// Answers a copy, so an operation started with it does not depend on `systems_`, which may be
// replaced while that operation is suspended.
std::optional<drivekit::ConnectedSystem> AppModel::systemWithDomain(const QString& domainId) const {
    for (const auto& system : systems_) {
        if (QString::fromStdString(system.domainId) == domainId) {
            return system;
        }
    }
    return std::nullopt;
}

void AppModel::startSignIn(const QString& address) {
    keepRunning(signIn(address.toStdString()));
}

// An id that is no longer known is ignored, for example when a view still shows a system that has
// just been signed out.
void AppModel::startSignInAgain(const QString& domainId) {
    if (auto system = systemWithDomain(domainId)) {
        keepRunning(signInAgain(*system));
    }
}

void AppModel::startSignOut(const QString& domainId) {
    if (auto system = systemWithDomain(domainId)) {
        keepRunning(signOut(*system));
    }
}

void AppModel::startSyncNow() {
    keepRunning(syncNow());
}

void AppModel::startReveal(const QString& entryId) {
    for (const auto& entry : activity_) {
        if (QString::fromStdString(entry.id.uuidString()) == entryId) {
            // `reveal` takes the entry by value, so it may outlast a reload of `activity_`.
            // Returning at once also keeps the loop from going on over a list that could have
            // changed.
            keepRunning(reveal(entry));
            return;
        }
    }
}

void AppModel::startOpenInFinder(const QString& domainId) {
    if (auto system = systemWithDomain(domainId)) {
        keepRunning(openInFinder(*system));
    }
}

// An unknown id answers false; a known one is decided by the stored token and the health record.
bool AppModel::needsSignIn(const QString& domainId) const {
    auto system = systemWithDomain(domainId);
    return system && needsSignIn(*system);
}

QVariantList AppModel::viewSystems() const {
    QVariantList list;
    for (const auto& system : systems_) {
        list.append(viewValues::of(system));
    }
    return list;
}

std::string AppModel::statusText() const {
    return modelTexts::statusText(status_);
}

QString AppModel::viewStatus() const {
    return QString::fromStdString(statusText());
}

QVariant AppModel::viewProblem() const {
    return viewValues::of(problem_);
}

QVariantMap AppModel::viewUpdate() const {
    return viewValues::of(update_);
}

QVariantList AppModel::viewActivity() const {
    QVariantList list;
    for (const auto& entry : activity_) {
        list.append(viewValues::of(entry));
    }
    return list;
}

// A domain without a health record has no key in the map, so a view must expect a missing entry.
QVariantMap AppModel::viewHealth() const {
    QVariantMap map;
    for (const auto& [domainId, record] : health_) {
        map.insert(QString::fromStdString(domainId), viewValues::of(record));
    }
    return map;
}

QVariantMap AppModel::viewTransfers() const {
    return viewValues::of(transfers_);
}

QVariantMap AppModel::viewOverall() const {
    return viewValues::of(overall());
}

// An invalid QVariant, which QML sees as undefined, stands for no signed-out system. Each read may
// ask the keychain once per system until one is found.
QVariant AppModel::viewSignedOutSystem() const {
    auto system = signedOutSystem();
    return system ? QVariant(viewValues::of(*system)) : QVariant();
}

QString AppModel::viewAppVersion() const {
    return QString::fromStdString(appVersion());
}

} // namespace app
