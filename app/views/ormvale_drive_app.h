#pragma once

#include "app/app_delegate.h"
#include "app/views/menu_bar_label.h"
#include "platform/ui/menu_bar_extra.h"

#include <QObject>
#include <QQmlEngine>
#include <functional>
#include <memory>

class QQuickItem;

namespace app {

// The application on the desktop: the one model, made at launch, and one menu-bar extra whose label is
// the model's picture and whose window shows the menu views. Any window of the application that becomes
// key counts as opening the menu.
class OrmvaleDriveApp final : public QObject {
    Q_OBJECT

public:
    static constexpr int menuWidth = 340;

    // Throws std::runtime_error when the views cannot be made (a fault of the build).
    explicit OrmvaleDriveApp(
        std::function<AppModel::Environment()> environment = AppModel::Environment::standard,
        QObject* parent = nullptr);
    ~OrmvaleDriveApp() override;

    AppModel& model() { return delegate_.model(); }
    // Its quit signal is the views' request to end the application.
    QQmlEngine& engine() { return engine_; }
    platform::ui::MenuBarExtra& menuBarExtra() { return *extra_; }
    MenuBarLabel& label() { return *label_; }
    QQuickItem& menuView() { return *menuView_; }

private:
    AppDelegate delegate_;
    QQmlEngine engine_;
    std::unique_ptr<platform::ui::MenuBarExtra> extra_;
    std::unique_ptr<MenuBarLabel> label_;
    QQuickItem* menuView_ = nullptr;
};

} // namespace app
