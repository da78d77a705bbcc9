#include "app/views/views.h"

#include <QQmlEngine>

// Made by the build with the views' QML module: registers its C++ types (the texts and the actions).
void qml_register_types_Ormvale_Views();

namespace app::views {

QUrl menuViewUrl() {
    return QUrl(QStringLiteral("qrc:/qt/qml/Ormvale/Views/MenuView.qml"));
}

void prepare(QQmlEngine& engine) {
    static bool registered = [] {
        qml_register_types_Ormvale_Views();
        return true;
    }();
    (void)registered;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace app::views
