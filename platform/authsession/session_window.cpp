#include "platform/authsession/session_window.h"

#include "platform/foundation/host_information.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace platform::authsession {
SessionWindow::SessionWindow(QWindow* anchor, std::function<void()> cancelled)
    : cancelled_(std::move(cancelled)) {
    bool german = foundation::prefersGerman();
    setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* text = new QLabel(german ? QStringLiteral("Die Anmeldung wird im Browser fortgesetzt.")
                                   : QStringLiteral("The sign-in continues in your browser."));
    text->setWordWrap(true);
    auto* cancel = new QPushButton(german ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(buttons);
    setMinimumWidth(320);

    if (anchor != nullptr) {
        winId(); // makes the native window, so that it can stand over the anchor
        windowHandle()->setTransientParent(anchor);
    }
}

void SessionWindow::dismiss() {
    dismissed_ = true;
    close();
}

void SessionWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!dismissed_) {
        dismissed_ = true;
        cancelled_();
    }
}

} // namespace platform::authsession
