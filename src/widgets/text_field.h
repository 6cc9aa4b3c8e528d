#pragma once

// TextField: a line edit with the hint as placeholder (and accessible name), optional masking
// and the "rectangle" frame. Tab always moves the focus. The enter key is returnPressed()
// (text validation).
//
//   auto* field = new widgets::TextField("Passwort eingeben");
//   field->setObjectName("password_entry");
//   field->set_password(true);
//   connect(field, &QLineEdit::returnPressed, ...);

#include <QLineEdit>

namespace widgets {

class TextField : public QLineEdit {
    Q_OBJECT
public:
    enum class Mode { line, rectangle };

    explicit TextField(const QString& hint_text = {}, QWidget* parent = nullptr);

    QString hint_text() const { return placeholderText(); }
    void set_hint_text(const QString& hint);
    bool password() const { return echoMode() == QLineEdit::Password; }
    void set_password(bool on);
    Mode mode() const { return mode_; }
    void set_mode(Mode mode);

private:
    void restyle();
    Mode mode_ = Mode::line;
};

} // namespace widgets
