/*
 * Builds a form of two checkboxes and a name field and turns its state into a creation choice. The
 * constructor wires it: a toggled box runs on_checkbox_active, which switches the name field, and
 * the accept button emits create_requested without closing anything. Whoever receives that signal
 * asks check for missing input and takes the choice from options. Both read the widgets at the
 * moment of the call, so no copy of the state can go stale.
 */
#include "record/voucher_options_dialog.h"

#include "widgets/buttons.h"
#include "widgets/checkbox_group.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace record {

namespace {

// One option: its checkbox, then its label.
QWidget* option_row(widgets::CheckBox* box, const QString& text)
{
    auto* row = new QWidget;
    row->setFixedHeight(widgets::dp(48));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The words stand in a separate label, so the box itself has no text; the accessible name
    // gives them to screen readers.
    box->setAccessibleName(text);
    box->setFixedWidth(widgets::dp(48));
    layout->addWidget(box);
    auto* label = new QLabel(text);
    label->setBuddy(box);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

VoucherOptionsDialog::VoucherOptionsDialog(QWidget* window) : widgets::Dialog(window)
{
    setObjectName("voucher_options_dialog");

    dialog_content = new QWidget;
    dialog_content->setObjectName("dialog_content");
    dialog_content->setFixedSize(400, 200);
    auto* layout = new QVBoxLayout(dialog_content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    option1 = new widgets::CheckBox;
    option1->setObjectName("option1");
    option2 = new widgets::CheckBox;
    option2->setObjectName("option2");
    auto* group = new widgets::CheckBoxGroup(this);
    group->add(option1);
    group->add(option2);

    name_field = new widgets::TextField(QStringLiteral("Name des alternativen Abholers"));
    name_field->setObjectName("name_field");
    // Room for the hint above the text once the field is filled.
    name_field->setFixedHeight(widgets::dp(48));
    name_field->setEnabled(false);

    // The lambda captures the box, so the one handler can tell which of the two changed.
    for (widgets::CheckBox* box : {option1, option2})
        connect(box, &QCheckBox::toggled, this, [this, box](bool value) { on_checkbox_active(box, value); });

    layout->addWidget(option_row(option1, QString::fromUtf8(resident_in_person.data(), resident_in_person.size())));
    layout->addWidget(option_row(option2, QStringLiteral("Alternativer Abholer")));
    layout->addWidget(name_field);
    layout->addStretch(1);

    set_title(title_text);
    set_content(dialog_content);
    auto* cancel = add_button(new widgets::FlatButton(QStringLiteral("Abbrechen")));
    cancel->setObjectName("cancel_button");
    connect(cancel, &QPushButton::clicked, this, &widgets::Dialog::dismiss);
    create_button = add_button(new widgets::RaisedButton(QStringLiteral("Erstellen")));
    create_button->setObjectName("create_button");
    create_button->set_md_bg_color(widgets::theme::accent);
    connect(create_button, &QPushButton::clicked, this, &VoucherOptionsDialog::create_requested);
    set_auto_dismiss(false);
}

// Ticking option1 needs no branch: the group then unticks option2, whose own toggled(false)
// disables the field.
void VoucherOptionsDialog::on_checkbox_active(QCheckBox* checkbox, bool value)
{
    if (checkbox == option2)
        name_field->setEnabled(value);
}

// The name goes along even while its field is disabled and still holds earlier text, so the two
// flags must be passed with it.
std::optional<std::string> VoucherOptionsDialog::check() const
{
    return check_creation_choice(option1->isChecked(), option2->isChecked(), name_field->text().toStdString());
}

CreationOptions VoucherOptionsDialog::options() const
{
    return creation_options(option1->isChecked(), option2->isChecked(), name_field->text().toStdString());
}

} // namespace record
