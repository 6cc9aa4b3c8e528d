/*
 * Lays out the form that the add and edit popups share and reads its fields back. The constructor
 * creates one field per entry of RV::columns and files it in text_inputs under the column name,
 * which is how the derived classes reach it. Cancel is connected here, while save is left for the
 * derived class to connect through save_button.
 */
#include "register/entry_popup.h"

#include "register/register_model.h"
#include "register/rv.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"

#include <QVBoxLayout>

namespace register_file {

EntryPopup::EntryPopup(RegisterModel* model_, const QString& title, int content_height, const QColor& save_color,
                       QWidget* window)
    : widgets::Dialog(window), model(model_)
{
    auto* layout_widget = new QWidget;
    layout_widget->setObjectName("entry_layout");
    layout_widget->setFixedSize(400, content_height);
    auto* layout = new QVBoxLayout(layout_widget);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    for (const auto& column : RV::columns) {
        auto* ti = new widgets::TextField(QString::fromStdString("Geben Sie " + column + " ein"));
        ti->setObjectName(QString::fromStdString(column));
        ti->set_mode(widgets::TextField::Mode::rectangle);
        ti->setFixedHeight(40);
        // Later at(column) calls throw for an unknown name, so every column needs its entry here.
        text_inputs[column] = ti;
        layout->addWidget(ti);
    }
    layout->addStretch(1);

    save_button_ = new widgets::RaisedButton("Speichern");
    save_button_->setObjectName("save_button");
    save_button_->setFixedHeight(40);
    save_button_->set_md_bg_color(save_color);

    set_title(title);
    set_content(layout_widget);
    auto* cancel = add_button(new widgets::FlatButton("Abbrechen"));
    cancel->setObjectName("cancel_button");
    connect(cancel, &QPushButton::clicked, this, &EntryPopup::dismiss_dialog);
    add_button(save_button_);
}

std::vector<std::string> EntryPopup::field_texts() const
{
    std::vector<std::string> texts;
    // Goes through RV::columns and not the map, because the map sorts by name and would lose the
    // column order.
    for (const auto& column : RV::columns)
        texts.push_back(text_inputs.at(column)->text().toStdString());
    return texts;
}

void EntryPopup::dismiss_dialog() { dismiss(); }

} // namespace register_file
