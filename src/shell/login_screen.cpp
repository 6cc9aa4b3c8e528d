/*
 * Builds the login form in its constructor, keeps it centred as the screen resizes and turns
 * presses and the enter key into signals. It sends no request itself: login_requested carries the
 * typed texts to whoever is connected. The remembered name lives in the USER section of the
 * configuration, where remember_username writes it and load_username reads it back. The caller
 * puts the loaded name into the field, as the constructor sets only the box.
 */
#include "shell/login_screen.h"

#include "core/config.h"
#include "core/console.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

namespace shell {

namespace {

const QString logo_path = QStringLiteral("res/img/logo.png");
const QString login_title = QStringLiteral("Dashboard Telva - Anmeldung");

// The form is laid out as a 700 x 250 box centred on the screen; its content is taller than
// the box and runs on below it, top-aligned, as the box's children do.
constexpr int form_width = 700;
constexpr int form_box_height = 250;

// The remember box: its mark sits in the middle of its 100 x 40 area, and a click anywhere in
// that area toggles it.
class CentredCheckBox : public QCheckBox {
public:
    static constexpr int mark_size = widgets::dp(20);

    using QCheckBox::QCheckBox;

protected:
    // The inherited test follows the style's own position for the mark, which is not where
    // paintEvent draws it, so the whole rectangle counts instead.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        // Takes over the checked, enabled and hover state; the rectangle it sets covers the whole
        // widget and is replaced by the small centred square.
        initStyleOption(&option);
        option.rect = QRect(0, 0, mark_size, mark_size);
        option.rect.moveCenter(rect().center());
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
        // This override replaces all default painting, so without this frame keyboard users would
        // not see the focus. It lies 3 pixels outside the mark on each side.
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = option.rect.adjusted(-3, -3, 3, 3);
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }
};

// As wide as the entry fields. Without margins or spacing, the 100 wide box and its 200 wide
// caption fill the 300 exactly.
QWidget* fixed_row(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setFixedSize(300, 40);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return row;
}

} // namespace

LoginScreen::LoginScreen(bool remember, QWidget* parent) : screens::Screen(QStringLiteral("login_screen"), parent)
{
    form_ = new QWidget(this);
    form_->setObjectName(QStringLiteral("login_form"));
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(widgets::dp(24), widgets::dp(24), widgets::dp(24), widgets::dp(24));
    form->setSpacing(widgets::dp(12));

    logo = new QLabel(form_);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(200, 200);
    logo->setAlignment(Qt::AlignCenter);
    QPixmap logo_image(logo_path);
    // When the image cannot be loaded the label stays empty, but its fixed size still keeps the
    // fields below in place.
    if (!logo_image.isNull())
        logo->setPixmap(logo_image.scaled(logo->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    form->addWidget(logo, 0, Qt::AlignHCenter);

    username_entry = new widgets::TextField(QStringLiteral("Benutzername eingeben"), form_);
    username_entry->setObjectName(QStringLiteral("username_entry"));
    username_entry->setFixedSize(300, 30);
    form->addWidget(username_entry, 0, Qt::AlignHCenter);

    password_entry = new widgets::TextField(QStringLiteral("Passwort eingeben"), form_);
    password_entry->setObjectName(QStringLiteral("password_entry"));
    password_entry->set_password(true);
    password_entry->setFixedSize(300, 30);
    form->addWidget(password_entry, 0, Qt::AlignHCenter);

    QWidget* remember_row = fixed_row(form_);
    remember_checkbox = new CentredCheckBox(remember_row);
    remember_checkbox->setObjectName(QStringLiteral("remember_username"));
    remember_checkbox->setAccessibleName(QStringLiteral("Benutzername merken"));
    remember_checkbox->setFixedSize(100, 40);
    remember_checkbox->setChecked(remember);
    auto* remember_label = new QLabel(QStringLiteral("Benutzername merken"), remember_row);
    remember_label->setObjectName(QStringLiteral("remember_username_label"));
    remember_label->setFixedSize(200, 40);
    remember_label->setBuddy(remember_checkbox);
    remember_row->layout()->addWidget(remember_checkbox);
    remember_row->layout()->addWidget(remember_label);
    form->addWidget(remember_row, 0, Qt::AlignHCenter);

    QWidget* button_row = fixed_row(form_);
    login_button = new widgets::RaisedButton(QStringLiteral("Anmelden"), button_row);
    login_button->setObjectName(QStringLiteral("login_button"));
    static_cast<QHBoxLayout*>(button_row->layout())->addWidget(login_button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    static_cast<QHBoxLayout*>(button_row->layout())->addStretch(1);
    form->addWidget(button_row, 0, Qt::AlignHCenter);

    // The press logs in, as the enter key in the password field does; the enter key in the user
    // name field does nothing.
    connect(login_button, &QPushButton::pressed, this, &LoginScreen::submit);
    connect(password_entry, &QLineEdit::returnPressed, this, &LoginScreen::submit);

    // A child of the screen, not of the form, so no layout moves it; place_children does.
    settings_button = new widgets::IconButton(QStringLiteral("cog-box"), this);
    settings_button->setObjectName(QStringLiteral("settings_button"));
    settings_button->set_icon_size(widgets::sp(44));
    connect(settings_button, &QPushButton::clicked, this, &LoginScreen::settings_requested);

    setTabOrder(username_entry, password_entry);
    setTabOrder(password_entry, remember_checkbox);
    setTabOrder(remember_checkbox, login_button);
    setTabOrder(login_button, settings_button);
    place_children();
}

// The screen must already sit in its window: for a widget without a parent, window() is the widget
// itself and the title would end up there.
void LoginScreen::on_enter()
{
    core::console::line("Entered LoginScreen");
    window()->setWindowTitle(login_title);
}

// Both keys are written in one call, and an unticked box blanks the stored name, so no old name
// stays behind the False.
void LoginScreen::remember_username(const QCheckBox* checkbox, const std::string& username)
{
    const bool remember = checkbox->isChecked();
    core::set_config_values("USER", {{"remember", remember ? "True" : "False"}, {"username", remember ? username : ""}});
}

// A stored name counts only while the flag is set. An unreadable file is logged and treated as no
// name, so start-up goes on.
std::string LoginScreen::load_username()
{
    try {
        core::IniConfig config = core::IniConfig::read_file(core::config_path);
        if (config.getboolean("USER", "remember", false))
            return config.get("USER", "username", "");
    } catch (const core::ConfigError& e) {
        core::console::line(std::string("Gespeicherter Benutzername nicht lesbar: ") + e.what());
    }
    return {};
}

void LoginScreen::resizeEvent(QResizeEvent* event)
{
    screens::Screen::resizeEvent(event);
    place_children();
}

void LoginScreen::place_children()
{
    const int form_height = form_->sizeHint().height();
    // At 1920 x 1080 the form starts at left (1920 - 700) / 2 = 610 and top 540 - 125 = 415.
    const int left = (width() - form_width) / 2;
    const int top = height() / 2 - form_box_height / 2;
    form_->setGeometry(left, top, form_width, form_height);

    settings_button->resize(settings_button->sizeHint());
    settings_button->move(width() - settings_button->width(), 0);
    // In a small window the form can reach under the button; on top, it stays visible and
    // clickable.
    settings_button->raise();
}

// Texts go out unchecked and untrimmed, so empty fields are sent as well.
void LoginScreen::submit()
{
    emit login_requested(username_entry->text(), password_entry->text());
}

} // namespace shell
