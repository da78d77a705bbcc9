#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <functional>

class QPainter;

namespace app {

class AppModel;

// The menu-bar item's picture: the application's glyph, with a dot in its top right corner while
// something wants the user. A template picture: only its shape counts, the desktop gives it its colour.
class MenuBarLabel final : public QObject {
    Q_OBJECT

public:
    // Points.
    static constexpr int size = 18;
    static constexpr qreal dotSize = 7;
    // The transparent ring cut around the dot, so that it stands apart from the glyph.
    static constexpr qreal ringWidth = 1.5;
    static constexpr const char* glyphAsset = ":/qt/qml/Ormvale/Views/assets/MenuBarIcon.svg";

    // In the states that need the user always; otherwise while an entry needing attention is unseen.
    static bool badge(const AppModel& model);

    // Draws the glyph into `rect` and, with the badge, the dot with the ring cleared around it.
    static bool drawIcon(bool badge, QPainter& painter, const QRectF& rect);

    // The template picture at `scale` device pixels per point: black and transparent.
    static QImage image(bool badge, qreal scale = 1);
    // The picture in `colour` for a tray that shows pictures as they are, marked as a mask for desktops
    // that colour it themselves.
    static QIcon icon(bool badge, const QColor& colour);

    // Follows the model: hands `show` the picture now and whenever the badge changes.
    MenuBarLabel(AppModel& model, std::function<void(bool badge)> show, QObject* parent = nullptr);

    bool showsBadge() const { return badge_; }

private:
    void update();

    AppModel& model_;
    std::function<void(bool)> show_;
    bool badge_ = false;
};

} // namespace app
