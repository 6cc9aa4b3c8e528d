#include "widgets/text_field.h"

#include "widgets/theme.h"

namespace widgets {

TextField::TextField(const QString& hint_text, QWidget* parent) : QLineEdit(parent)
{
    set_hint_text(hint_text);
    setFocusPolicy(Qt::StrongFocus);
    restyle();
}

void TextField::set_hint_text(const QString& hint)
{
    setPlaceholderText(hint);
    setAccessibleName(hint);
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
}

} // namespace widgets
