/*
 * Decides from the model whether the badge is due, paints the picture and tells a callback when
 * the badge changes. Pictures are built in layers: drawIcon paints in points, image gives it a
 * transparent canvas at a pixel scale, and icon colours the result. The instance holds only the
 * last badge state and leaves drawing to its callback.
 */
#include "app/views/menu_bar_label.h"

#include "app/app_model.h"

#include <QPainter>
#include <QSvgRenderer>

namespace app {

bool MenuBarLabel::badge(const AppModel& model) {
    switch (model.overall().kind()) {
    case Overall::Kind::offline:
    case Overall::Kind::signedOut:
    case Overall::Kind::updateRequired:
        return true;
    default:
        return model.unseenAttention();
    }
}

bool MenuBarLabel::drawIcon(bool badge, QPainter& painter, const QRectF& rect) {
    QSvgRenderer glyph(QString::fromLatin1(glyphAsset));
    if (glyph.isValid()) {
        glyph.render(&painter, rect);
    }
    if (!badge) {
        return true;
    }
    // The picture's origin is its top left corner, so the top right corner starts at rect.top().
    QRectF dot(rect.right() - dotSize, rect.top(), dotSize, dotSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Clear makes pixels transparent whatever the brush colour. The cleared circle is 10 points
    // wide, 7 plus 1.5 on each side, and must come before the dot, which it would otherwise erase.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setBrush(Qt::black);
    painter.drawEllipse(dot.adjusted(-ringWidth, -ringWidth, ringWidth, ringWidth));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawEllipse(dot);
    painter.restore();
    return true;
}

QImage MenuBarLabel::image(bool badge, qreal scale) {
    int pixels = qRound(size * scale);
    QImage picture(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.scale(scale, scale);
    drawIcon(badge, painter, QRectF(0, 0, size, size));
    painter.end();
    // Set only after painting: a painter opened on a picture with a ratio scales by itself, and
    // together with painter.scale a scale of 2 would draw at 4.
    picture.setDevicePixelRatio(scale);
    return picture;
}

QIcon MenuBarLabel::icon(bool badge, const QColor& colour) {
    QIcon result;
    for (qreal scale : {1.0, 2.0}) {
        QImage picture = image(badge, scale);
        QPainter painter(&picture);
        // SourceIn takes the new colour but keeps the alpha already there, so the glyph, the dot
        // and the gap between them survive the fill.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), colour);
        painter.end();
        result.addPixmap(QPixmap::fromImage(picture));
    }
    result.setIsMask(true);
    return result;
}

// `show` already runs inside this constructor, so whatever it uses must exist beforehand.
MenuBarLabel::MenuBarLabel(AppModel& model, std::function<void(bool)> show, QObject* parent)
    : QObject(parent), model_(model), show_(std::move(show)), badge_(badge(model)) {
    connect(&model, &AppModel::changed, this, &MenuBarLabel::update);
    show_(badge_);
}

void MenuBarLabel::update() {
    bool now = badge(model_);
    // The model's signal also comes for changes that leave the badge alone; comparing first saves
    // redrawing the icon then.
    if (now != badge_) {
        badge_ = now;
        show_(badge_);
    }
}

} // namespace app
