#pragma once

// QRRecycleView: the voucher list of the record screen, one QRCard per voucher of the owner, in
// file order. Cards exist only for the rows in view; scrolling hands them other rows. The rows and
// ticks live in the model (QRModel), so a tick stays with its voucher wherever the cards go.
//
//   auto* list = new record::QRRecycleView(std::nullopt);   // loads at once: no owner, no rows
//   list->set_owner_uuid(uuid);
//   list->load_qr_data();            // a failed lock call: the list's own "Datei gesperrt"
//   list->selected_vouchers();       // every ticked voucher's row, in list order
//
// objectName "qr_rv"; the lock-failure dialog's "Erneut versuchen" has no fill and leaves the
// dialog open, "Abbrechen" closes it.

#include "record/qr_model.h"

#include <QListView>
#include <optional>
#include <string>
#include <vector>

namespace record {

class QRCard;

class QRRecycleView : public QListView {
    Q_OBJECT
public:
    explicit QRRecycleView(std::optional<std::string> owner_uuid, QWidget* parent = nullptr);

    const std::optional<std::string>& owner_uuid() const { return model_->owner_uuid(); }
    void set_owner_uuid(std::optional<std::string> uuid) { model_->set_owner_uuid(std::move(uuid)); }

    // Reads the owner's rows from the voucher file and shows them. A failed lock call keeps the
    // rows shown and opens the list's lock-failure dialog; a file that cannot be listed empties the
    // list with a console line, and with an owner selected (a clerk opened a record) an alert.
    void load_qr_data();
    // Shows the rows in memory again.
    void update_table();

    const Row& headers() const { return model_->headers(); }
    const std::vector<Row>& original_data() const { return model_->original_data(); }
    QRModel* qr_model() const { return model_; }

    // Every ticked voucher's row in list order, also those scrolled out of view.
    std::vector<Row> selected_vouchers() const { return model_->selected_vouchers(); }
    // The cards in view, top to bottom.
    std::vector<QRCard*> cards() const;
    // The card showing a row, or null when the row is not in view.
    QRCard* card_for_row(int row) const;

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;

private:
    void load_now();
    void layout_cards();
    QRCard* take_card(int row);
    QWidget* dialog_window();

    QRModel* model_ = nullptr;
    struct Slot {
        QRCard* card;
        int row; // -1: free
    };
    std::vector<Slot> slots_;
};

} // namespace record
