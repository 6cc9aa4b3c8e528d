/*
 * Sets the application-wide style and palette and turns colours into style-sheet text. Widgets
 * with their own style sheets take theme colours through the text form, the rest follow the
 * palette.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace widgets {

QString theme::css(const QColor& color)
{
    // Four significant digits keep the alpha short: 222 of 255 is written as 0.8706, and an opaque
    // colour as 1.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'g', 4);
}

void apply_theme(QApplication& app)
{
    // The style comes first because the palette below starts from its standard colours; roles not
    // set here keep those.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette palette = app.style()->standardPalette();
    palette.setColor(QPalette::Window, theme::background);
    palette.setColor(QPalette::Base, theme::surface);
    palette.setColor(QPalette::AlternateBase, QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::WindowText, theme::text_primary);
    palette.setColor(QPalette::Text, theme::text_primary);
    palette.setColor(QPalette::ButtonText, theme::text_primary);
    palette.setColor(QPalette::Button, theme::surface);
    palette.setColor(QPalette::Highlight, theme::primary);
    palette.setColor(QPalette::HighlightedText, theme::white);
    palette.setColor(QPalette::Link, theme::primary);
    palette.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 97));
    app.setPalette(palette);
}

} // namespace widgets
