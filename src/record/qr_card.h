#pragma once

// QRCard: one voucher card of the voucher list, a row of widgets on a light grey background: the
// tick box, the voucher's QR code, the UUID, each further value after the owner's UUID (dates
// shown as "Datum: ... Uhrzeit: ..."), and the pencil button. The list builds cards only for the
// rows in view and hands a card another row as it scrolls; a card rebuilds only when its row's
// values change.
//
//   auto* card = new record::QRCard(parent);
//   card->set_row(row, /*ticked=*/false);       // console lines of the build
//   card->get_uuid();                           // the voucher's UUID from the row
//
// objectNames: "qr_card"; children "tick_box", "qr_image", "uuid_label", "value_label_<n>"
// (n from 1), "edit_button".

#include "core/csv.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;

namespace widgets {
class CheckBox;
class IconButton;
} // namespace widgets

namespace record {

using Row = core::csv::Row;

class PickerDialog;
class QRRecycleView;

class QRCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 120;
    static constexpr int padding = 10;
    static constexpr int spacing = 35;
    static constexpr int tick_size = 30;
    static constexpr int image_size = 100;
    static inline const QColor bg_color = QColor::fromRgbF(0.95f, 0.95f, 0.95f, 1);

    explicit QRCard(QWidget* parent = nullptr);
    ~QRCard() override;

    // Shows the row with the tick box as given. A row with other values than the shown one
    // rebuilds the card: QR code, labels and the console lines of the build.
    void set_row(const Row& row, bool ticked);
    const Row& row() const { return row_; }

    bool is_selected() const;
    // The voucher's UUID from the row, when it reads as a UUID; a picker never passes for it.
    std::optional<std::string> get_uuid() const;

    // The pencil button's handler: the picker dialog of this voucher, its field filled with the
    // stored picker. A failed lock call of the read opens "Datei gesperrt" beneath it, whose retry
    // reads again and fills the field; it stores nothing.
    void open_edit_dialog(const std::optional<std::string>& uuid);
    // "Speichern": stores the field's text as the picker of current_editing_uuid, closes the
    // picker dialog and reloads the list, also after a failed lock call, whose "Datei gesperrt"
    // retries the same name for the same voucher.
    void save_picker_name();
    // The nearest voucher list among the widget and its parents; null for a card out of view.
    static QRRecycleView* find_qr_recycle_view(QWidget* widget);

    // The voucher of the picker dialog last opened, and that dialog; it stays after it has closed.
    std::optional<std::string> current_editing_uuid;
    QPointer<PickerDialog> dialog;

    widgets::CheckBox* tick_box() const { return tick_box_; }
    widgets::IconButton* edit_button() const { return edit_button_; }
    // The QR code as shown, image_size x image_size pixels; null when none is shown.
    const QImage& qr_code() const { return qr_code_; }
    // The texts of the labels, the UUID first.
    QStringList label_texts() const;
    // The widgets the card shows, tick box and pencil button included.
    int shown_children() const;

signals:
    // The clerk ticked or unticked the box.
    void tick_changed(bool ticked);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void fill_picker_field();
    void save_changes_to_csv();

    Row row_;
    bool built_ = false;
    QHBoxLayout* layout_ = nullptr;
    widgets::CheckBox* tick_box_ = nullptr;
    QLabel* qr_label_ = nullptr;
    std::vector<QLabel*> labels_;
    widgets::IconButton* edit_button_ = nullptr;
    QImage qr_code_;
};

} // namespace record
