/*
 * Implements a push button whose kind decides its colours, size and shape. Setters store a value
 * and then refresh what depends on it: reload_icon draws the icon in the text colour, restyle
 * rebuilds the style sheet, and updateGeometry tells the layout that sizeHint may have changed.
 * Some resize and state events run restyle as well. The subclasses at the end only fix the kind
 * and choose whether text, an icon or both are passed on.
 */
#include "widgets/buttons.h"

#include "widgets/icons.h"
#include "widgets/theme.h"

#include <QEvent>
#include <QResizeEvent>

namespace widgets {

namespace {

int default_icon_size(ButtonKind kind)
{
    return kind == ButtonKind::round_icon ? 18 : 24;
}

// These kinds are built without text, so their icon name serves as the accessible name. round_icon
// is not among them because it can carry a text.
bool icon_only(ButtonKind kind)
{
    return kind == ButtonKind::icon || kind == ButtonKind::floating_action;
}

} // namespace

Button::Button(ButtonKind kind, const QString& text, const QString& icon_name, QWidget* parent)
    : QPushButton(text, parent), kind_(kind), icon_name_(icon_name), icon_size_(default_icon_size(kind))
{
    // The flat and icon kinds set no fill here; restyle draws an invalid colour as transparent.
    switch (kind_) {
    case ButtonKind::raised:
    case ButtonKind::floating_action:
    case ButtonKind::round_icon:
        bg_color_ = theme::primary;
        text_color_ = theme::white;
        break;
    case ButtonKind::flat:
        text_color_ = theme::primary;
        break;
    case ButtonKind::icon:
        text_color_ = theme::text_primary;
        break;
    }
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(icon_only(kind_) ? icon_name_ : text);
    // Must come before restyle, which takes the radius from the current size: 56 / 2 = 28 makes a
    // circle.
    if (kind_ == ButtonKind::floating_action)
        resize(56, 56);
    reload_icon();
    restyle();
}

void Button::set_md_bg_color(const QColor& color)
{
    bg_color_ = color;
    // Text on a filled flat button would vanish in the theme colour.
    if (kind_ == ButtonKind::flat && color.isValid() && text_color_ == theme::primary)
        text_color_ = theme::white;
    // The icon is drawn in the text colour, which may just have changed.
    reload_icon();
    restyle();
}

void Button::set_text_color(const QColor& color)
{
    text_color_ = color;
    reload_icon();
    restyle();
}

void Button::set_icon_name(const QString& name)
{
    icon_name_ = name;
    if (icon_only(kind_))
        setAccessibleName(name);
    reload_icon();
    updateGeometry();
}

void Button::set_icon_size(int size)
{
    icon_size_ = size;
    reload_icon();
    updateGeometry();
    restyle();
}

QSize Button::sizeHint() const
{
    switch (kind_) {
    case ButtonKind::icon: {
        // An icon of 24 gives max(48, 32) = 48; the side grows only for icons above 40, so a size
        // of 48 gives 56.
        const int side = std::max(48, icon_size_ + 8);
        return {side, side};
    }
    case ButtonKind::floating_action: {
        const int side = std::max(56, icon_size_ + 16);
        return {side, side};
    }
    case ButtonKind::raised:
    case ButtonKind::flat:
    case ButtonKind::round_icon: {
        // The style sheet's padding is part of Qt's hint; 64 by 36 is only the lower bound for
        // short texts.
        QSize hint = QPushButton::sizeHint();
        return {std::max(hint.width(), 64), std::max(hint.height(), 36)};
    }
    }
    return QPushButton::sizeHint();
}

void Button::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    // Round shapes depend on the size.
    if (kind_ == ButtonKind::floating_action || kind_ == ButtonKind::round_icon)
        restyle();
}

void Button::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        restyle();
}

void Button::reload_icon()
{
    // Without a name any earlier icon is cleared, so a button can lose its icon again.
    if (icon_name_.isEmpty()) {
        setIcon(QIcon());
        return;
    }
    setIcon(widgets::icon(icon_name_, text_color_, icon_size_));
    setIconSize(QSize(icon_size_, icon_size_));
}

void Button::restyle()
{
    const QColor fill = bg_color_;
    const QString fill_css = fill.isValid() ? theme::css(fill) : QStringLiteral("transparent");
    QString pressed_css;
    // A filled button darkens its own colour when pressed. A transparent one has none to darken
    // and gets black at alpha 30 of 255, about 12 percent.
    if (fill.isValid())
        pressed_css = theme::css(fill.darker(115));
    else
        pressed_css = theme::css(QColor(0, 0, 0, 30));

    // These defaults serve the raised kind; the other cases override only what differs. round_icon
    // keeps the side padding for its text and rounds its ends by half the height, so 36 gives 18.
    // The kinds without text use half the shorter side and no padding, which would take room from
    // the icon.
    int radius = 4;
    QString padding = QStringLiteral("0px 16px");
    switch (kind_) {
    case ButtonKind::floating_action:
        radius = std::min(width(), height()) / 2;
        padding = QStringLiteral("0px");
        break;
    case ButtonKind::round_icon:
        radius = height() / 2;
        break;
    case ButtonKind::icon:
        radius = std::min(width(), height()) / 2;
        padding = QStringLiteral("0px");
        break;
    case ButtonKind::flat:
        padding = QStringLiteral("0px 8px");
        break;
    case ButtonKind::raised:
        break;
    }

    QColor text = text_color_;
    QString disabled_fill = fill.isValid() ? theme::css(QColor(0, 0, 0, 30)) : QStringLiteral("transparent");
    // Each arg call fills the lowest placeholders still open: first %1 and %2, then %3 with the
    // number, then %4 to %6. The calls must therefore stay in this order.
    const QString sheet = QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                                 "border-radius: %3px; padding: %4; font-weight: 500; }"
                                 "QPushButton:pressed { background-color: %5; }"
                                 "QPushButton:disabled { background-color: %6; color: rgba(0, 0, 0, 0.38); }")
                              .arg(fill_css, theme::css(text))
                      .arg(radius)
                      .arg(padding, pressed_css, disabled_fill);
    // Setting a sheet makes Qt style the widget again, which can send further events to the
    // handlers above. Skipping an equal sheet saves that work and ends such a round.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

RaisedButton::RaisedButton(const QString& text, QWidget* parent)
    : Button(ButtonKind::raised, text, {}, parent)
{
}

FlatButton::FlatButton(const QString& text, QWidget* parent) : Button(ButtonKind::flat, text, {}, parent) {}

IconButton::IconButton(const QString& icon_name, QWidget* parent)
    : Button(ButtonKind::icon, {}, icon_name, parent)
{
}

FloatingActionButton::FloatingActionButton(const QString& icon_name, QWidget* parent)
    : Button(ButtonKind::floating_action, {}, icon_name, parent)
{
}

// The one subclass that passes both text and icon; its accessible name is the text.
RoundIconButton::RoundIconButton(const QString& icon_name, const QString& text, QWidget* parent)
    : Button(ButtonKind::round_icon, text, icon_name, parent)
{
}

} // namespace widgets
