#pragma once

// DatensatzScreen: the record screen "datensatz_screen" of one resident. A 50 px top bar with
// "zur Übersicht" and "Datensatz bearbeiten" on the left and "PDF erstellen", "QR-Code erstellen"
// and "QR-Code aktualisieren" on the right; below it the details grid (0.4/1.4 of the width) and
// the voucher list (1/1.4). The register list hands a resident over with update_details.
//
//   auto screen = std::make_unique<record::DatensatzScreen>();   // loads the (empty) voucher list
//   screen->update_details(row);          // the register row as column -> value
//   screen->get_selected_owner_uuid();    // its UUID
//   screen->qr_rv->selected_vouchers();   // the ticked vouchers

#include "files/register_file.h"
#include "record/voucher_creation.h"
#include "screens/record_target.h"
#include "screens/resizable_screen.h"

#include <QPointer>
#include <optional>
#include <string>

class QWidget;

namespace widgets {
class RoundIconButton;
}

namespace record {

class DetailsGrid;
class QRRecycleView;
class VoucherOptionsDialog;

class DatensatzScreen : public screens::ResizableScreen, public screens::RecordTarget {
    Q_OBJECT
public:
    static inline const QString window_title = QStringLiteral("Dashboard Telva - Datensatz");
    static constexpr int bar_height = 50;
    static constexpr int button_height = 40;

    explicit DatensatzScreen(QWidget* parent = nullptr);

    void on_enter() override;
    void go_back();

    // The hand-over: the row becomes the shown one, its UUID the selected owner (none for a map
    // without "UUID"), and the voucher list lists that owner's vouchers.
    void update_details(const register_file::DetailsMap& details_dict) override;
    void update_details_grid(bool edit_mode = false);
    void edit_data();
    void cancel_edit();
    // Writes the typed values into the register file; a failed lock call opens "Datei gesperrt",
    // whose retry saves the values then typed.
    void save_details();

    // The handlers of voucher creation, the manual refresh and the certificates.
    void generate_pdf();
    // A new voucher-options dialog, replacing the one opened before.
    void create_qr_code_dialog();
    // "Erstellen": the dialog's checks, then the creation with its choice.
    void handle_qr_code_creation();
    // Registers a new voucher for the shown resident and appends its row; a failed lock call opens
    // "Datei gesperrt", whose retry appends the same row again.
    void create_qr_code(const CreationOptions& options);
    // "Fehlende Daten" with the message.
    void show_alert_dialog(const std::string& message);
    // One status refresh of the whole voucher file, then the list's reload; skipped while a
    // background cycle runs.
    void refresh_qr_status();

    const std::optional<std::string>& get_selected_owner_uuid() const { return selected_owner_uuid_; }
    // The shown register row as last saved, in the register file's column order.
    const register_file::DetailsMap& details() const { return details_dict_; }

    QWidget* float_layout = nullptr; // the top bar
    QWidget* main_layout = nullptr;
    DetailsGrid* details_grid = nullptr;
    QRRecycleView* qr_rv = nullptr;
    widgets::RoundIconButton* back_button = nullptr;
    widgets::RoundIconButton* edit_data_button = nullptr;
    widgets::RoundIconButton* generate_pdf_button = nullptr;
    widgets::RoundIconButton* create_qr_button = nullptr;
    widgets::RoundIconButton* refresh_qr_button = nullptr;
    // The voucher-options dialog last opened; null once it has closed.
    QPointer<VoucherOptionsDialog> dialog;

private:
    void save_now();
    void show_save_failure(const std::string& message);
    void append_voucher(const std::filesystem::path& voucher_file, const voucher_file::Row& row);
    QWidget* dialog_window();

    std::optional<std::string> selected_owner_uuid_;
    register_file::DetailsMap details_dict_;
};

} // namespace record
