/*
 * Starts the application in a fixed order: the delegate launches, the QML view is made with the
 * model, the menu-bar extra takes the view, and the label begins to feed the extra its icon.
 * Inserting comes last, so the extra already has its content and picture when it appears.
 */
#include "app/views/ormvale_drive_app.h"

#include "app/app_log.h"
#include "app/views/view_texts.h"
#include "app/views/views.h"
#include "platform/appkit/application.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQuickItem>
#include <stdexcept>

namespace app {
namespace {

QQuickItem* makeMenuView(QQmlEngine& engine, AppModel& model) {
    views::prepare(engine);
    QQmlComponent component(&engine, views::menuViewUrl());
    // The QML file is compiled in and loads at once, so not being ready means an error here, not
    // loading still under way.
    if (!component.isReady()) {
        throw std::runtime_error("The menu views cannot be made: " + component.errorString().toStdString());
    }
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("appModel"), QVariant::fromValue<QObject*>(&model)}});
    auto* view = qobject_cast<QQuickItem*>(made);
    // The cast gives null both when creation failed and when the root object is not a visual item;
    // deleting covers the second case and does nothing in the first.
    if (view == nullptr) {
        delete made;
        throw std::runtime_error("The menu views cannot be made: " + component.errorString().toStdString());
    }
    return view;
}

} // namespace

OrmvaleDriveApp::OrmvaleDriveApp(std::function<AppModel::Environment()> environment, QObject* parent)
    : QObject(parent), delegate_(std::move(environment)) {
    delegate_.applicationDidFinishLaunching();
    menuView_ = makeMenuView(engine_, model());
    extra_ = std::make_unique<platform::ui::MenuBarExtra>(menuWidth);
    extra_->setContent(menuView_);
    extra_->setAccessibilityLabel(QString::fromLatin1(ViewTexts::appName));
    // The callback runs during this construction, so extra_ must be made first. It reads the
    // palette on each call, so a new icon takes the text colour of that moment.
    label_ = std::make_unique<MenuBarLabel>(model(), [this](bool badge) {
        extra_->setLabel(MenuBarLabel::icon(badge, QGuiApplication::palette().color(QPalette::WindowText)));
    });
    connect(&platform::appkit::Application::shared(), &platform::appkit::Application::windowDidBecomeKey,
            this, [this] { model().menuOpened(); });
    if (!extra_->insert()) {
        // Without a tray the window is the only way in, so it opens at once.
        appLog().notice("no tray for the menu-bar item; showing the menu window");
        extra_->showWindow();
    }
}

// Members go in reverse order of declaration: the label before the extra its callback uses, and
// both before the engine and the delegate that provides the model.
OrmvaleDriveApp::~OrmvaleDriveApp() = default;

} // namespace app
