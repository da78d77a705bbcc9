#include "app/views/menu_bar_label.h"
#include "views_fixture.h"

#include <QImage>
#include <cmath>

namespace app_test {
namespace {

using app::MenuBarLabel;
using platform::network::Path;

class MenuBarLabelTest : public ViewsFixture {};

double distance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

TEST(MenuBarLabel, TheDotSitsAtTheTopRightWithAClearedRingCutIntoTheGlyph) {
    int clearedGlyphPixels = 0;
    for (qreal scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        QImage plain = MenuBarLabel::image(false, scale);
        QImage badged = MenuBarLabel::image(true, scale);
        ASSERT_EQ(plain.size(), QSize(int(18 * scale), int(18 * scale)));
        // In points: the dot's centre, its radius and the outer edge of the cleared ring.
        const QPointF centre(18 - 3.5, 3.5);
        // Pixels wholly inside or outside a circle; those on its edge are mixed by antialiasing.
        const double edge = 0.75 / scale;
        int glyphPixels = 0, dotPixels = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                double d = distance(QPointF((x + 0.5) / scale, (y + 0.5) / scale), centre);
                int before = qAlpha(plain.pixel(x, y));
                int after = qAlpha(badged.pixel(x, y));
                glyphPixels += before > 0;
                if (d < 3.0) {
                    ++dotPixels;
                    EXPECT_EQ(after, 255) << x << "," << y;
                    EXPECT_EQ(qGray(badged.pixel(x, y)), 0);
                } else if (d > 3.5 + edge && d < 5.0 - edge) {
                    EXPECT_EQ(after, 0) << "the ring is cleared at " << x << "," << y;
                    clearedGlyphPixels += before > 0;
                } else if (d > 5.0 + edge) {
                    EXPECT_EQ(after, before) << "the glyph stays as it is at " << x << "," << y;
                }
            }
        }
        EXPECT_GT(glyphPixels, 0) << "the glyph asset was drawn";
        EXPECT_GT(dotPixels, 0);
    }
    EXPECT_GT(clearedGlyphPixels, 0) << "the ring cuts through the glyph";
}

TEST(MenuBarLabel, TheTrayIconIsTheTemplateInOneColour) {
    QColor colour(200, 30, 40);
    QIcon icon = MenuBarLabel::icon(true, colour);
    EXPECT_TRUE(icon.isMask());
    QImage tinted = icon.pixmap(QSize(18, 18), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage shape = MenuBarLabel::image(true).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(tinted.size(), shape.size());
    for (int y = 0; y < shape.height(); ++y) {
        for (int x = 0; x < shape.width(); ++x) {
            QRgb pixel = tinted.pixel(x, y);
            EXPECT_EQ(qAlpha(pixel), qAlpha(shape.pixel(x, y)));
            if (qAlpha(pixel) == 255) {
                EXPECT_EQ(QColor(pixel), colour);
            }
        }
    }
}

TEST_F(MenuBarLabelTest, TheDotShowsInTheStatesThatNeedTheUserAndWhileAttentionIsUnseen) {
    struct Case {
        const char* name;
        std::function<void()> before; // before the model starts
        std::function<void()> after;  // once it runs
        bool badge;
    };
    auto nothing = [] {};
    const Case cases[] = {
        {"no systems", nothing, nothing, false},
        {"up to date", [this]() { connected(server); }, nothing, false},
        {"offline, right after the menu was opened", [this]() { connected(server); },
         [this]() {
             goOffline();
             model->menuOpened();
         },
         true},
        {"a system without tokens", [this]() { connected(server, "127.0.0.1", false); }, nothing, true},
        {"an update required",
         [this]() {
             connected(server);
             server.discovery().edit([](auto& d) { d["min_app_version"] = "2.0"; });
         },
         nothing, true},
        {"an unseen refusal",
         [this]() {
             auto system = connected(server);
             activityLog().append(entry(system, "a.txt", ActivityEntry::Kind::refused, clock->now()));
         },
         nothing, true},
        {"a refusal seen when the menu opened",
         [this]() {
             auto system = connected(server);
             activityLog().append(entry(system, "a.txt", ActivityEntry::Kind::refused, clock->now() - 1h));
         },
         [this]() { model->menuOpened(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        c.before();
        startedModel();
        std::vector<bool> drawn;
        MenuBarLabel label(*model, [&](bool badge) { drawn.push_back(badge); });
        c.after();
        EXPECT_EQ(MenuBarLabel::badge(*model), c.badge);
        EXPECT_EQ(label.showsBadge(), c.badge);
        EXPECT_EQ(drawn.back(), c.badge);
    }
}

TEST_F(MenuBarLabelTest, TheLabelIsDrawnAgainOnlyWhenTheDotComesOrGoes) {
    auto system = connected(server);
    startedModel();
    std::vector<bool> drawn;
    MenuBarLabel label(*model, [&](bool badge) { drawn.push_back(badge); });
    model->refresh(true);
    model->refresh(false);
    EXPECT_EQ(drawn, std::vector<bool>{false});

    activityLog().append(entry(system, "a.txt", ActivityEntry::Kind::conflictCopy, clock->now() + 1s));
    model->refresh(true);
    EXPECT_EQ(drawn, (std::vector<bool>{false, true}));
    model->menuOpened();
    EXPECT_EQ(drawn, (std::vector<bool>{false, true, false}));
}

} // namespace
} // namespace app_test
