#pragma once

// The button kinds the screens are described with. All are QPushButtons:
// `pressed` fires on press, `clicked` on release.
//
//   auto* save = new widgets::RaisedButton("Speichern");
//   save->set_md_bg_color(widgets::theme::accent);
//   connect(save, &QPushButton::pressed, this, &AddEntryPopup::save_entry);
//
//   auto* add = new widgets::IconButton("plus-circle-outline");
//   add->set_icon_size(widgets::sp(44));
//   add->setObjectName("add_button");
//
// The accessible name is the text, or the icon name for icon-only buttons; setObjectName the
// documented id where there is one.

#include <QColor>
#include <QPushButton>
#include <QString>

namespace widgets {

enum class ButtonKind {
    raised,          // filled rectangle with text (default fill: theme primary)
    flat,            // text only, no fill unless md_bg_color is set
    icon,            // icon only, no fill
    floating_action, // round, filled, icon only
    round_icon,      // filled, rounded ends, icon and text
};

class Button : public QPushButton {
    Q_OBJECT
public:
    Button(ButtonKind kind, const QString& text, const QString& icon_name, QWidget* parent = nullptr);

    ButtonKind kind() const { return kind_; }

    // The fill; an invalid colour means no fill.
    QColor md_bg_color() const { return bg_color_; }
    void set_md_bg_color(const QColor& color);

    // Text (and icon) colour.
    QColor text_color() const { return text_color_; }
    void set_text_color(const QColor& color);

    QString icon_name() const { return icon_name_; }
    void set_icon_name(const QString& name);
    int icon_size() const { return icon_size_; }
    void set_icon_size(int size);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    void reload_icon();

    ButtonKind kind_;
    QColor bg_color_;
    QColor text_color_;
    QString icon_name_;
    int icon_size_;
};

// A filled button with text.
class RaisedButton : public Button {
    Q_OBJECT
public:
    explicit RaisedButton(const QString& text, QWidget* parent = nullptr);
};

// A text button without fill.
class FlatButton : public Button {
    Q_OBJECT
public:
    explicit FlatButton(const QString& text, QWidget* parent = nullptr);
};

// An icon without fill (default icon size 24).
class IconButton : public Button {
    Q_OBJECT
public:
    explicit IconButton(const QString& icon_name, QWidget* parent = nullptr);
};

// Floating action button: a 56 x 56 circle by default, icon size 24; resize() it to change.
class FloatingActionButton : public Button {
    Q_OBJECT
public:
    explicit FloatingActionButton(const QString& icon_name, QWidget* parent = nullptr);
};

// A filled button with rounded ends, icon and text.
class RoundIconButton : public Button {
    Q_OBJECT
public:
    RoundIconButton(const QString& icon_name, const QString& text, QWidget* parent = nullptr);
};

} // namespace widgets
