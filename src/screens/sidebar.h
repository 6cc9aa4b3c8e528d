#pragma once

// The navigation column (objectName "sidebar", 72 wide) of the overview and statistics screens:
// "Übersicht" -> "main_screen", "Statistik" -> "statistik_screen".
//
//   auto* sidebar = new screens::Sidebar(screens::shared_sm());
//   layout->addWidget(sidebar);
//
// Entry buttons: objectName "nav_" + target screen ("nav_main_screen", "nav_statistik_screen"),
// accessible name the caption; captions are QLabels named "nav_label_" + target screen.

#include "screens/sharedscreen.h"

#include <QRect>
#include <QString>
#include <QWidget>
#include <vector>

namespace screens {

class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadow_width = 3;
    static constexpr int num_layers = 3;
    static constexpr double max_opacity = 0.2;

    struct ShadowStrip {
        QRectF rect;
        double alpha;
    };

    // screen_manager is not kept: switching always goes through shared_sm().
    explicit Sidebar(SharedScreenManager& screen_manager, QWidget* parent = nullptr);

    // The background rectangle `rect` (local coordinates), kept equal to the sidebar.
    QRect background_rect() const { return background_rect_; }
    // The strips drawn over the children, darkest first.
    const std::vector<ShadowStrip>& shadow_strips() const { return shadow_; }

    void add_background();
    void update_background();
    void add_shadow();
    void update_shadow();
    void add_icon_label_pair(const QString& icon, const QString& text, const QString& screen_manager);
    void change_screen(const QString& screen_name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    class ShadowLayer;
    QRect background_rect_;
    std::vector<ShadowStrip> shadow_;
    ShadowLayer* shadow_layer_ = nullptr;
};

} // namespace screens
