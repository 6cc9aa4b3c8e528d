#include "register/error_alert.h"

#include "widgets/buttons.h"
#include "widgets/dialog.h"

namespace register_file {

widgets::Dialog* show_error_alert(QWidget* window, const QString& message)
{
    auto* dialog = new widgets::Dialog(window);
    dialog->setObjectName("error_dialog");
    dialog->set_title(error_title);
    dialog->set_text(message);
    dialog->set_size_hint_x(0.4);
    dialog->set_auto_dismiss(false);
    auto* ok = dialog->add_button(new widgets::FlatButton("OK"));
    ok->setObjectName("ok_button");
    QObject::connect(ok, &QPushButton::clicked, dialog, &widgets::Dialog::dismiss);
    dialog->open();
    return dialog;
}

} // namespace register_file
