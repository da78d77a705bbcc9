#pragma once

#include "app/app_model.h"
#include "app_texts_fixture.h"
#include "drivekit/activity_log.h"
#include "drivekit/connected_system.h"
#include "drivekit/connected_systems.h"
#include "drivekit/discovery_document.h"
#include "drivekit/keychain_token_store.h"
#include "fileprovider/file_provider_extension.h"
#include "platform/appkit/workspace.h"
#include "platform/fileprovider/host/host.h"
#include "platform/fileprovider/manager.h"
#include "platform/foundation/app_group.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"
#include "platform/mainloop/manual_timer_factory.h"
#include "test_environment.h"
#include "tests/platform/hung_test_bound.h"
#include "tests/platform/scoped_environment.h"
#include "testserver/discovery_config.h"
#include "testserver/fake_drive.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace app_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::AppModel;
using drivekit::ActivityEntry;
using drivekit::ConnectedSystem;
using platform::fileprovider::Domain;
using platform::fileprovider::DomainIdentifier;
using platform::foundation::Instant;
using platform::foundation::Url;

inline constexpr const char* groupId = "group.test.ormvale";
inline constexpr std::chrono::milliseconds bound = hungTestBound;

// Counts the emissions of one of the model's change signals.
class SignalCount {
public:
    SignalCount(AppModel& model, void (AppModel::*signal)()) {
        QObject::connect(&model, signal, &model, [this] { ++count_; });
    }
    int operator()() const { return count_; }

private:
    int count_ = 0;
};

// A model as the application runs it, in a private home: the app group's container, the secret store, the
// user defaults and the login item under temporary XDG folders, a bundle whose Info.json the test writes,
// a fake server on loopback, timers the test fires, a clock it moves, a recording workspace, and path
// reports it makes. The File Provider host, with the real extension, runs in this process when asked.
class AppModelFixture : public AppTexts {
protected:
    AppModelFixture() {
        prefer(english);
        variables.set("XDG_RUNTIME_DIR", (environment.folder() / "run").string());
        platform::foundation::files::createDirectories(environment.folder() / "run", 0700);
        writeInfo({{"OVAppGroup", groupId}, {"CFBundleShortVersionString", "1.0.0"}});
        platform::appkit::Workspace::replaceShared(workspace);
    }
    ~AppModelFixture() override {
        endModel();
        host.reset();
        platform::appkit::Workspace::replaceShared(nullptr);
    }

    void writeInfo(const nlohmann::json& info) {
        platform::foundation::files::createDirectories(bundleFolder());
        platform::foundation::files::atomicWrite(bundleFolder() / "Info.json", info.dump());
    }
    fs::path bundleFolder() const { return environment.folder() / "bundle"; }
    platform::foundation::Bundle bundle() const { return platform::foundation::Bundle(bundleFolder()); }
    static fs::path container() { return *platform::foundation::AppGroup::containerDirectory(groupId); }
    platform::servicemanagement::AppService loginItem() const {
        return platform::servicemanagement::AppService("com.ormvale.drive.test", "Ormvale Drive",
                                                       fs::read_symlink("/proc/self/exe"));
    }

    // What the model runs with here; the path reports go to `pathHandler`.
    AppModel::Environment modelEnvironment() {
        return AppModel::Environment{bundle(), timers, clock, loginItem(),
                                     [this](AppModel::PathHandler handler) {
                                         pathHandler = std::move(handler);
                                         return std::unique_ptr<platform::network::PathMonitor>();
                                     }};
    }
    AppModel& makeModel() {
        model = AppModel::make(modelEnvironment());
        return *model;
    }

    // A model whose first update check has run (or found nothing to ask).
    AppModel& startedModel() {
        auto& started = makeModel();
        if (!started.systems().empty()) {
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return started.lastUpdateCheck().has_value(); }, int(bound.count())));
        }
        turn();
        return started;
    }
    // The path monitor reports no network, and the model has taken it.
    void goOffline() {
        pathHandler(platform::network::Path{platform::network::Path::Status::unsatisfied});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->online(); }, int(bound.count())));
    }

    // Drops the model and waits until its last task has ended and it is gone.
    void endModel() {
        std::weak_ptr<AppModel> weak = model;
        model.reset();
        EXPECT_TRUE(QTest::qWaitFor([&] { return weak.expired(); }, int(bound.count())))
            << "a task of the model did not end";
    }

    template <typename T = void>
    T run(QCoro::Task<T> task) {
        return QCoro::waitFor(std::move(task));
    }

    // Lets queued work of the main thread run, such as the start-up's first update check.
    static void turn() { QCoreApplication::processEvents(); }

    drivekit::DiscoveryDocument document(testserver::TestServer& at) const {
        return drivekit::DiscoveryDocument::decode(at.discovery().document()->dump());
    }

    // A system of `at`, reached through `host` ("127.0.0.1" or "localhost", which make two domains of one
    // server), saved in "systems.json" and, when asked, with tokens the server accepts.
    ConnectedSystem connected(testserver::TestServer& at, const std::string& host = "127.0.0.1",
                              bool withTokens = true) {
        auto url = *Url::parse("http://" + host + ":" + std::to_string(at.port()) + "/");
        ConnectedSystem system{ConnectedSystem::domainIdFor(url), url, "Ormvale – " + host, document(at)};
        drivekit::ConnectedSystems(container()).save(system);
        if (withTokens) {
            auto issued = at.oauth().issue();
            drivekit::KeychainTokenStore().save(url,
                                                drivekit::TokenSet{issued.accessToken, issued.refreshToken,
                                                                   std::chrono::system_clock::now() + 1h});
        }
        return system;
    }
    static Domain domainOf(const ConnectedSystem& system) {
        return Domain{DomainIdentifier{system.domainId}, system.displayName};
    }

    // The File Provider host in this process, serving the systems' domains with the real extension.
    platform::fileprovider::Host& serve(const std::vector<ConnectedSystem>& systems = {}) {
        platform::fileprovider::Host::Configuration configuration;
        configuration.mountRoot = environment.folder() / "home" / "Ormvale";
        configuration.callTimeout = bound;
        configuration.extensionFactory = [bundle = bundle()](const Domain& served) {
            return std::make_shared<extension::FileProviderExtension>(served, bundle);
        };
        host = std::make_unique<platform::fileprovider::Host>(std::move(configuration));
        for (const auto& system : systems) {
            registerDomain(system);
        }
        return *host;
    }
    // The replica of a system's domain, served, with the root folder listed once.
    std::shared_ptr<platform::fileprovider::Replica> listedReplica(const ConnectedSystem& system) {
        auto replica = serve({system}).replica(domainOf(system).identifier);
        replica->list("/");
        return replica;
    }
    void registerDomain(const ConnectedSystem& system) {
        platform::fileprovider::Manager::addDomain(domainOf(system));
    }

    drivekit::ActivityLog activityLog() const { return drivekit::ActivityLog(container()); }
    static ActivityEntry entry(const ConnectedSystem& system, std::string name, ActivityEntry::Kind kind,
                               Instant at, std::optional<std::string> key = std::nullopt) {
        return ActivityEntry(platform::foundation::Uuid::random(), system.domainId, std::move(key),
                             std::move(name), kind, at, std::nullopt, std::nullopt);
    }

    fileprovider_test::TemporaryEnvironment environment;
    ScopedEnvironment variables;
    testserver::TestServer server;
    std::shared_ptr<platform::mainloop::ManualTimerFactory> timers =
        std::make_shared<platform::mainloop::ManualTimerFactory>();
    std::shared_ptr<platform::foundation::FakeClock> clock =
        std::make_shared<platform::foundation::FakeClock>(std::chrono::floor<std::chrono::seconds>(
            platform::foundation::Instant(std::chrono::system_clock::now())));
    std::shared_ptr<platform::appkit::RecordingWorkspace> workspace =
        std::make_shared<platform::appkit::RecordingWorkspace>();
    platform::foundation::LogCapture log;
    AppModel::PathHandler pathHandler;
    std::unique_ptr<platform::fileprovider::Host> host;
    std::shared_ptr<AppModel> model;
};

} // namespace app_test
