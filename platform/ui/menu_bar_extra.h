#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <memory>

class QQuickItem;

namespace platform::ui {

// A menu-bar extra in window style: an item in the desktop's tray (its label) that opens a window of
// fixed width with the given content, placed at the item, as high as the content. A click on the item
// opens or closes the window; the window closes as soon as it loses the keyboard focus, as a menu does.
// Needs a QApplication; lives on the main thread.
class MenuBarExtra final : public QObject {
    Q_OBJECT

public:
    explicit MenuBarExtra(int width, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // The window's content; the window takes it, sizes it to its width and follows its implicit height.
    void setContent(QQuickItem* content);
    // The label: a picture, and the text that names it to assistive technology and as its tooltip.
    void setLabel(const QIcon& picture);
    void setAccessibilityLabel(const QString& label);
    // Puts the label into the tray; false when the desktop has no tray to show it in.
    bool insert();

    void toggleWindow();
    void showWindow();
    void closeWindow();
    bool isWindowShown() const;

    QQuickWindow& window() { return window_; }
    QSystemTrayIcon& statusItem() { return statusItem_; }

private:
    void followContentHeight();
    void place();
    // Where the window opens: at the item when the tray tells where it is, else at the pointer.
    QRect anchor() const;
    void windowActiveChanged();

    int width_;
    QQuickWindow window_;
    QSystemTrayIcon statusItem_;
    QQuickItem* content_ = nullptr;
    bool wasActive_ = false;
    // A click on the item takes the focus from the open window before the click arrives; that click then
    // only closes it.
    QElapsedTimer closedByFocusLoss_;
};

} // namespace platform::ui
