#pragma once

// ListItem: a one-line, full-width clickable row with a text and an optional
// icon on the left. `clicked` fires on release.
//
//   auto* item = new widgets::ListItem("Drucken", "printer");
//   connect(item, &QPushButton::clicked, this, &DatensatzScreen::print_pdf);
//   dialog->add_item(item);

#include <QPushButton>

namespace widgets {

class ListItem : public QPushButton {
    Q_OBJECT
public:
    // icon_name empty: a one-line item without icon (48 high); otherwise 56 high with the icon.
    explicit ListItem(const QString& text, const QString& icon_name = {}, QWidget* parent = nullptr);

    QString icon_name() const { return icon_name_; }

private:
    QString icon_name_;
};

} // namespace widgets
