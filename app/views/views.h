#pragma once

#include <QUrl>

class QQmlEngine;

// The menu window's views: QML files compiled into the program, with the texts and actions they call.
namespace app::views {

// The window's content, given the model as its property "appModel".
QUrl menuViewUrl();

// Makes the views known to `engine`; once per engine, before the first view is made.
void prepare(QQmlEngine& engine);

} // namespace app::views
