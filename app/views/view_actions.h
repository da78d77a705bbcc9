#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace app {

// What the views do themselves rather than through the model.
class ViewActions final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Actions)
    QML_SINGLETON

public:
    using QObject::QObject;

    // Opens a system's address with the desktop's default handler, the browser; whatever becomes of it is
    // not the view's business.
    Q_INVOKABLE void openInBrowser(const QString& systemUrl) const;
};

} // namespace app
