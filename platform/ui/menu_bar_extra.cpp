#include "platform/ui/menu_bar_extra.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>

namespace platform::ui {
namespace {

// Space between the item and the window.
constexpr int gap = 4;
// How long after the window closed by losing the focus a click on the item still counts as that click.
constexpr qint64 focusLossClickMilliseconds = 300;

} // namespace

MenuBarExtra::MenuBarExtra(int width, QObject* parent) : QObject(parent), width_(width) {
    window_.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_.resize(width_, 1);
    connect(&window_, &QWindow::activeChanged, this, &MenuBarExtra::windowActiveChanged);
    connect(&statusItem_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // The second of two quick clicks comes only as a double click; each click counts.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    toggleWindow();
                }
            });
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::setContent(QQuickItem* content) {
    content_ = content;
    content_->setParentItem(window_.contentItem());
    content_->setParent(&window_);
    content_->setWidth(width_);
    connect(content_, &QQuickItem::implicitHeightChanged, this, &MenuBarExtra::followContentHeight);
    followContentHeight();
}

void MenuBarExtra::setLabel(const QIcon& picture) {
    statusItem_.setIcon(picture);
}

void MenuBarExtra::setAccessibilityLabel(const QString& label) {
    statusItem_.setToolTip(label);
}

bool MenuBarExtra::insert() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    statusItem_.show();
    return true;
}

void MenuBarExtra::toggleWindow() {
    if (isWindowShown()) {
        closeWindow();
        return;
    }
    if (closedByFocusLoss_.isValid() && closedByFocusLoss_.elapsed() < focusLossClickMilliseconds) {
        closedByFocusLoss_.invalidate();
        return;
    }
    showWindow();
}

void MenuBarExtra::showWindow() {
    closedByFocusLoss_.invalidate();
    place();
    window_.show();
    window_.raise();
    window_.requestActivate();
}

void MenuBarExtra::closeWindow() {
    wasActive_ = false;
    window_.hide();
}

bool MenuBarExtra::isWindowShown() const {
    return window_.isVisible();
}

void MenuBarExtra::followContentHeight() {
    int height = qMax(1, qCeil(content_->implicitHeight()));
    content_->setHeight(height);
    if (window_.height() != height) {
        window_.resize(width_, height);
        if (isWindowShown()) {
            place();
        }
    }
}

QRect MenuBarExtra::anchor() const {
    QRect item = statusItem_.geometry();
    if (item.isValid() && !item.isEmpty()) {
        return item;
    }
    return QRect(QCursor::pos(), QSize(1, 1));
}

void MenuBarExtra::place() {
    QRect at = anchor();
    QScreen* screen = QGuiApplication::screenAt(at.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    QRect room = screen->availableGeometry();
    int height = window_.height();
    // Below an item in the upper half of the screen, above one in the lower half.
    int y = at.center().y() < room.center().y() ? at.bottom() + 1 + gap : at.top() - gap - height;
    int x = at.center().x() - width_ / 2;
    x = qBound(room.left(), x, qMax(room.left(), room.right() + 1 - width_));
    y = qBound(room.top(), y, qMax(room.top(), room.bottom() + 1 - height));
    window_.setPosition(x, y);
}

void MenuBarExtra::windowActiveChanged() {
    if (window_.isActive()) {
        wasActive_ = true;
        return;
    }
    if (wasActive_ && isWindowShown()) {
        closeWindow();
        closedByFocusLoss_.start();
    }
}

} // namespace platform::ui
