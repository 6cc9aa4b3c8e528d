#pragma once

// TextField: a line edit with the hint as placeholder (and accessible name), optional masking
// and the "rectangle" frame. Tab always moves the focus. The enter key is returnPressed()
// (text validation).
//
// The hint is a floating label: inside the field while it is empty and unfocused (the
// placeholder), small in the field's top area once it has text or the focus, so a filled field
// still says what it holds. The field keeps its size; only the text moves down a little.
//
//   auto* field = new widgets::TextField("Passwort eingeben");
//   field->setObjectName("password_entry");
//   field->set_password(true);
//   connect(field, &QLineEdit::returnPressed, ...);

#include <QColor>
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

    // True while the hint is shown small above the text (the field has text or the focus).
    bool floating_label_visible() const;
    // Where the small hint is painted, in the field's own coordinates (empty when not shown).
    QRect floating_label_rect() const;

    // The floating label only moves the text: the size hints stay those of a plain field.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void update_label();
    QFont label_font() const;
    QRect inner_rect() const;

    Mode mode_ = Mode::line;
    bool updating_ = false;
    QColor placeholder_colour_;
};

} // namespace widgets
