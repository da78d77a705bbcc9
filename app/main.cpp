// OrmvaleDrive: the menu-bar application. One instance per user: a second start hands its argument
// (the browser's sign-in callback) or the wish to see the menu to the running instance and ends.
//
//     OrmvaleDrive [CALLBACK-URL]

#include "app/app_log.h"
#include "app/application_menu_entry.h"
#include "app/file_provider_host.h"
#include "app/views/ormvale_drive_app.h"
#include "app/views/view_texts.h"
#include "drivekit/sign_in.h"
#include "platform/appkit/default_handler.h"
#include "platform/appkit/file_manager_workspace.h"
#include "platform/authsession/callback_handover.h"
#include "platform/authsession/web_authentication_session.h"

#include <QApplication>
#include <QQuickWindow>
#include <filesystem>
#include <iostream>

namespace {

using platform::authsession::CallbackHandover;

std::filesystem::path thisProgram() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

void installApplicationMenuEntry() {
    try {
        app::applicationMenuEntry::install(thisProgram());
    } catch (const platform::appkit::DefaultHandlerError& error) {
        app::appLog().error("application menu entry: %{public}s", error.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    std::optional<CallbackHandover::Claim> claim;
    try {
        claim = CallbackHandover::claim(argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt);
    } catch (const platform::authsession::HandoverError& error) {
        std::cerr << "OrmvaleDrive: " << error.what() << "\n";
        return 1;
    }
    if (claim->handedOver()) {
        return 0;
    }

    // The menu window is small and mostly still: drawn in software it needs no GPU driver in the
    // process, which would cost more memory than everything else together.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(app::ViewTexts::appName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(app::ViewTexts::appName));
    QApplication::setDesktopFileName(QString::fromLatin1(app::bundleIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::appkit::Workspace::replaceShared(std::make_shared<platform::appkit::FileManagerWorkspace>());

    auto scheme = drivekit::SignIn::callbackScheme(drivekit::SignIn::appRedirectUri).value();
    CallbackHandover handover(scheme, std::move(*claim));
    QObject::connect(&handover, &CallbackHandover::callbackReceived, [](const QString& url) {
        platform::authsession::WebAuthenticationSession::deliverCallback(url.toStdString());
    });
    installApplicationMenuEntry();
    app::fileProviderHost::startUnlessRunning(thisProgram());

    app::OrmvaleDriveApp ormvaleDrive;
    QObject::connect(&handover, &CallbackHandover::activationRequested,
                     [&ormvaleDrive] { ormvaleDrive.menuBarExtra().showWindow(); });
    QObject::connect(&ormvaleDrive.engine(), &QQmlEngine::quit, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return application.exec();
}
