#pragma once

// The light teal theme and the colours and sizes that recur across screens, in one place.
//
//   widgets::apply_theme(app);                 // once, after the QApplication exists
//   button->set_md_bg_color(widgets::theme::accent);

#include <QColor>
#include <QString>

class QApplication;

namespace widgets {

// Sizes given in dp (and sp) are Qt logical pixels.
constexpr int dp(double value) { return static_cast<int>(value + 0.5); }
constexpr int sp(double value) { return dp(value); }

namespace theme {

// Primary hue of the teal palette.
inline const QColor primary = QColor(0x00, 0x96, 0x88);
// Confirming and retry buttons: exactly (0, 0.588, 0.533, 1), which renders as #009688.
inline const QColor accent = QColor::fromRgbF(0.0f, 0.588f, 0.533f, 1.0f);
// The edit dialog's save button.
inline const QColor blue = QColor::fromRgbF(0.0f, 0.0f, 1.0f, 1.0f);
// The named colour "grey".
inline const QColor grey = QColor(0x80, 0x80, 0x80);
inline const QColor white = QColor(0xff, 0xff, 0xff);
// The sidebar's background.
inline const QColor sidebar_background = QColor(0x00, 0x96, 0x88);
// Text in the theme's "Primary" text colour (black at 87 %) on the light background.
inline const QColor text_primary = QColor(0, 0, 0, 222);
inline const QColor background = QColor(0xfa, 0xfa, 0xfa);
inline const QColor surface = QColor(0xff, 0xff, 0xff);

// A colour as a style-sheet value, e.g. "rgba(0, 150, 136, 1)".
QString css(const QColor& color);

} // namespace theme

// The light style with the teal palette for the whole application.
void apply_theme(QApplication& app);

} // namespace widgets
