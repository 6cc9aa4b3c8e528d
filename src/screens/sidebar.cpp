/*
 * Builds a narrow navigation column: entries of a round button and a caption, a filler below them,
 * and a shadow along the right edge. Pressing a button asks the shared screen manager for the
 * screen whose name the entry was made with. The sidebar paints its own background, while the
 * shadow is painted by a child widget kept above the others, from strips the sidebar computes.
 * Resizing recomputes both, since they depend on the current size.
 */
#include "screens/sidebar.h"

#include "core/console.h"
#include "widgets/buttons.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace screens {

// Draws the shadow strips over the sidebar's children.
class Sidebar::ShadowLayer : public QWidget {
public:
    explicit ShadowLayer(Sidebar* sidebar) : QWidget(sidebar), sidebar_(sidebar)
    {
        setObjectName(QStringLiteral("sidebar_shadow"));
        // The layer covers the whole sidebar, so presses have to pass through it to the buttons.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Nothing is filled behind the strips, so the entries below stay visible.
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Read from the sidebar at each paint, so the layer holds no copy that could go stale.
        for (const ShadowStrip& strip : sidebar_->shadow_strips()) {
            QColor black(0, 0, 0);
            black.setAlphaF(static_cast<float>(strip.alpha));
            painter.fillRect(strip.rect, black);
        }
    }

private:
    Sidebar* sidebar_;
};

// The manager passed in is not used; change_screen fetches the shared one.
Sidebar::Sidebar(SharedScreenManager& /*screen_manager*/, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(this);
    // The 8 of padding left and right lies inside each entry, so that the captions can span the
    // whole width as they should.
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(8);
    setFixedWidth(widgets::dp(72));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    // The size here is still provisional; resizeEvent computes the background and the strips
    // again.
    add_background();
    add_shadow();
    add_icon_label_pair(QStringLiteral("home"), QStringLiteral("Übersicht"), QStringLiteral("main_screen"));
    add_icon_label_pair(QStringLiteral("chart-bar"), QStringLiteral("Statistik"),
                        QStringLiteral("statistik_screen"));
    // Keeps the entries at the top.
    auto* filler = new QWidget(this);
    filler->setObjectName(QStringLiteral("sidebar_filler"));
    filler->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The stretch of 1 gives the spare height to the filler.
    column->addWidget(filler, 1);
    // The filler was created after the last entry and would otherwise lie above the shadow.
    shadow_layer_->raise();
}

void Sidebar::add_background()
{
    update_background();
}

void Sidebar::update_background()
{
    // Stored for paintEvent; update() only queues the repaint.
    background_rect_ = rect();
    update();
}

// Creates the layer on the first call and appends a full set of strips on each call, so a repeated
// call needs an empty list, as update_shadow provides.
void Sidebar::add_shadow()
{
    if (!shadow_layer_)
        shadow_layer_ = new ShadowLayer(this);
    shadow_layer_->setGeometry(rect());
    const double strip_width = static_cast<double>(shadow_width) / num_layers;
    for (int i = 0; i < num_layers; ++i) {
        // The opacity falls in equal steps from left to right: the first strip has max_opacity,
        // the one halfway half of it, the last max_opacity / num_layers. The cast keeps i /
        // num_layers from being an integer division, which would give 0 for each strip.
        const double alpha = max_opacity * (1.0 - static_cast<double>(i) / num_layers);
        // The strips lie side by side and together fill the last shadow_width pixels up to the
        // right edge.
        const QRectF strip(width() - shadow_width + i * strip_width, 0, strip_width, height());
        shadow_.push_back({strip, alpha});
    }
    shadow_layer_->update();
}

void Sidebar::update_shadow()
{
    shadow_.clear();
    add_shadow();
}

// Despite its name, screen_manager is the name of the target screen; it also forms the object
// names of the entry, button and caption. The constructor must have set the column layout before
// this runs.
void Sidebar::add_icon_label_pair(const QString& icon, const QString& text, const QString& screen_manager)
{
    auto* entry = new QWidget(this);
    entry->setObjectName(QStringLiteral("nav_entry_") + screen_manager);
    entry->setFixedHeight(widgets::dp(72));
    auto* entry_layout = new QVBoxLayout(entry);
    entry_layout->setContentsMargins(0, 0, 0, 0);
    entry_layout->setSpacing(0);

    auto* icon_holder = new QWidget(entry);
    // The icon holder's 56 and the caption's 14 make 70, which fits into the entry's 72.
    icon_holder->setFixedHeight(widgets::dp(56));
    auto* icon_layout = new QHBoxLayout(icon_holder);
    icon_layout->setContentsMargins(widgets::dp(8), 0, widgets::dp(8), 0);

    auto* button = new widgets::FloatingActionButton(icon, icon_holder);
    button->setObjectName(QStringLiteral("nav_") + screen_manager);
    button->setAccessibleName(text);
    button->setAccessibleDescription(icon);
    button->set_md_bg_color(widgets::theme::grey);
    button->set_icon_size(widgets::dp(40));
    // 0.8 of the 56 x 56 holder.
    const int side = static_cast<int>(0.8 * widgets::dp(56) + 0.5);
    // Adding 0.5 before the cast rounds to the nearest integer: if dp(56) is 56, 44.8 becomes 45.
    button->setFixedSize(side, side);
    // Switches on the press, not on the release. The name is captured by value because the
    // parameter is gone by then.
    connect(button, &QPushButton::pressed, this, [this, screen_manager] { change_screen(screen_manager); });
    icon_layout->addWidget(button, 0, Qt::AlignCenter);

    auto* caption_holder = new QWidget(entry);
    caption_holder->setFixedHeight(widgets::dp(14));
    auto* caption_layout = new QHBoxLayout(caption_holder);
    caption_layout->setContentsMargins(0, 0, 0, 0);

    auto* caption = new QLabel(text, caption_holder);
    caption->setObjectName(QStringLiteral("nav_label_") + screen_manager);
    // As wide as the sidebar itself, which is why the holder has no margins.
    caption->setFixedSize(widgets::dp(72), widgets::dp(14));
    caption->setAlignment(Qt::AlignCenter);
    QFont font = caption->font();
    font.setPixelSize(widgets::dp(14));
    caption->setFont(font);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, widgets::theme::white);
    caption->setPalette(palette);
    caption_layout->addWidget(caption, 0, Qt::AlignCenter);

    entry_layout->addWidget(icon_holder);
    entry_layout->addWidget(caption_holder);
    // Appends at the end of the column, so an entry added after the constructor would land below
    // the filler.
    static_cast<QVBoxLayout*>(layout())->addWidget(entry);
    // A new child is stacked above its older siblings, so the shadow has to be brought back to the
    // top.
    if (shadow_layer_)
        shadow_layer_->raise();
}

void Sidebar::change_screen(const QString& screen_name)
{
    SharedScreenManager& sm = shared_sm();
    // Checked first, so an unknown name gives the sidebar's console line and set_current is not
    // called.
    if (sm.has_screen(screen_name))
        sm.set_current(screen_name);
    else
        core::console::line("Screen " + screen_name.toUtf8().toStdString() + " nicht gefunden.");
}

void Sidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(background_rect_, widgets::theme::sidebar_background);
}

void Sidebar::resizeEvent(QResizeEvent* event)
{
    // The widget already has its new size here, so rect(), width() and height() give the values to
    // compute with.
    QWidget::resizeEvent(event);
    update_background();
    update_shadow();
}

void Sidebar::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    update_background();
    update_shadow();
}

} // namespace screens
