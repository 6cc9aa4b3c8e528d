#include "widgets/text_field.h"

#include "widgets/theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace widgets {

namespace {

// The small hint is three quarters of the text size, as in the Material text field.
constexpr double label_scale = 0.75;
// Space between the field's top edge (inside the frame) and the small hint.
constexpr int label_gap = 2;
// QLineEdit's own inner margin left of the text; the small hint starts where the text starts.
constexpr int text_inset = 2;

} // namespace

TextField::TextField(const QString& hint_text, QWidget* parent) : QLineEdit(parent)
{
    set_hint_text(hint_text);
    setFocusPolicy(Qt::StrongFocus);
    restyle();
    connect(this, &QLineEdit::textChanged, this, [this] { update_label(); });
}

void TextField::set_hint_text(const QString& hint)
{
    setPlaceholderText(hint);
    setAccessibleName(hint);
    update_label();
    update();
}

void TextField::set_password(bool on)
{
    setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::set_mode(Mode mode)
{
    mode_ = mode;
    restyle();
}

bool TextField::floating_label_visible() const
{
    return !placeholderText().isEmpty() && (hasFocus() || !text().isEmpty());
}

QFont TextField::label_font() const
{
    QFont f = font();
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * label_scale);
    else
        f.setPixelSize(std::max(1, static_cast<int>(f.pixelSize() * label_scale + 0.5)));
    return f;
}

// The area inside the frame and padding, before the text margins.
QRect TextField::inner_rect() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
}

QRect TextField::floating_label_rect() const
{
    if (!floating_label_visible())
        return {};
    const QFontMetrics fm(label_font());
    const QRect inner = inner_rect().adjusted(text_inset, 0, -text_inset, 0);
    return {inner.left(), inner.top() + label_gap, std::max(0, inner.width()), fm.height()};
}

void TextField::update_label()
{
    if (updating_)
        return;
    updating_ = true;
    const bool floating = floating_label_visible();
    int top = 0;
    if (floating) {
        // Push the text below the small hint, but never so far that the text itself is cut:
        // the fields keep their fixed heights (the login fields are only 30 high).
        const QRect label = floating_label_rect();
        const int text_height = fontMetrics().height();
        const QRect inner = inner_rect();
        const int room = std::max(0, inner.height() - text_height);
        // The text is centred in what is left below the small hint.
        const int wanted = label.bottom() + 1 - inner.top();
        top = std::clamp(wanted, 0, room);
    }
    const QMargins margins = textMargins();
    if (margins.top() != top)
        setTextMargins(margins.left(), top, margins.right(), margins.bottom());

    // While focused and still empty the hint already floats: hide the placeholder under it.
    QPalette p = palette();
    const QColor shown = p.color(QPalette::PlaceholderText);
    if (floating && shown.alpha() != 0) {
        placeholder_colour_ = shown;
        p.setColor(QPalette::PlaceholderText, Qt::transparent);
        setPalette(p);
    } else if (!floating && shown.alpha() == 0 && placeholder_colour_.isValid()) {
        p.setColor(QPalette::PlaceholderText, placeholder_colour_);
        setPalette(p);
    }
    updating_ = false;
    update();
}

QSize TextField::sizeHint() const
{
    QSize s = QLineEdit::sizeHint();
    s.rheight() -= textMargins().top();
    return s;
}

QSize TextField::minimumSizeHint() const
{
    QSize s = QLineEdit::minimumSizeHint();
    s.rheight() -= textMargins().top();
    return s;
}

void TextField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    const QRect rect = floating_label_rect();
    if (rect.isEmpty())
        return;
    QPainter painter(this);
    painter.setFont(label_font());
    painter.setPen(hasFocus() ? theme::primary : theme::grey);
    const QString label = painter.fontMetrics().elidedText(placeholderText(), Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, label);
}

void TextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    update_label();
}

void TextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    update_label();
}

void TextField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        update_label();
}

void TextField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    update_label();
}

void TextField::restyle()
{
    const QString focus = theme::css(theme::primary);
    if (mode_ == Mode::rectangle) {
        setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid rgba(0, 0, 0, 0.38); border-radius: 4px; "
                                     "padding: 0px 8px; background: transparent; }"
                                     "QLineEdit:focus { border: 2px solid %1; }")
                          .arg(focus));
    } else {
        setStyleSheet(QStringLiteral("QLineEdit { border: none; border-bottom: 1px solid rgba(0, 0, 0, 0.38); "
                                     "padding: 0px 2px; background: transparent; }"
                                     "QLineEdit:focus { border-bottom: 2px solid %1; }")
                          .arg(focus));
    }
    update_label();
}

} // namespace widgets
