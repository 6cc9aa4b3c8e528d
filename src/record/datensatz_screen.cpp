/*
 * Builds the screen for one resident and carries out what its buttons ask for. A handed-over
 * register row is kept in details_dict_, from which the grid is redrawn and the owner's UUID is
 * taken; that UUID decides which vouchers are listed and whom a new voucher belongs to. Work on
 * the shared files goes through screens::run_locked, which may run its callback again after a
 * failed lock, so these callbacks hold the screen by QPointer and must bear repetition. Changes to
 * the voucher file are followed by a reload of the list, while typed details enter details_dict_
 * only once the register file has taken them.
 */
#include "record/datensatz_screen.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "record/certificate_dialog.h"
#include "record/details_grid.h"
#include "record/manual_refresh.h"
#include "record/qr_recycle_view.h"
#include "record/record_config.h"
#include "record/voucher_list.h"
#include "record/voucher_options_dialog.h"
#include "screens/locked_operation.h"
#include "screens/sharedscreen.h"
#include "widgets/buttons.h"
#include "widgets/shared_dialogs.h"
#include "widgets/theme.h"
#include "widgets/wait_cursor.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QPointer>
#include <QVBoxLayout>

namespace record {

namespace {

// The top bar: a box of buttons at its top left corner and one at its top right corner.
class TopBar : public QWidget {
public:
    static constexpr int left_width = 400;
    static constexpr int right_width = 560;

    explicit TopBar(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("float_layout"));
        setFixedHeight(widgets::dp(DatensatzScreen::bar_height));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        left = make_box(QStringLiteral("button_layout_left"), widgets::dp(left_width), {widgets::dp(10), 0, 0, 0});
        right = make_box(QStringLiteral("button_layout_right"), widgets::dp(right_width), {0, 0, widgets::dp(10), 0});
    }

    // Buttons appear from left to right in the order they are added. The box must come from
    // make_box, since the cast below relies on its QHBoxLayout.
    void add(QWidget* box, widgets::RoundIconButton* button)
    {
        button->setFixedHeight(widgets::dp(DatensatzScreen::button_height));
        // The buttons fill their box, each at least as wide as its text.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        static_cast<QHBoxLayout*>(box->layout())->addWidget(button, 0, Qt::AlignTop);
    }

    QWidget* left = nullptr;
    QWidget* right = nullptr;

protected:
    // The two boxes have fixed widths and no common layout, so they are placed by hand at each
    // size change. Where dp leaves sizes unchanged, a bar 1000 wide puts the right box at 1000 -
    // 560 = 440, which is 40 past the end of the left one.
    void resizeEvent(QResizeEvent*) override
    {
        left->setGeometry(0, 0, left->width(), height());
        right->setGeometry(width() - right->width(), 0, right->width(), height());
    }

private:
    QWidget* make_box(const QString& name, int width, QMargins padding)
    {
        auto* box = new QWidget(this);
        box->setObjectName(name);
        box->setFixedWidth(width);
        auto* layout = new QHBoxLayout(box);
        // The buttons' top edge lies 10 below the bar's top: 0.8 of the bar's height from its bottom.
        const int top = widgets::dp(DatensatzScreen::bar_height) - widgets::dp(DatensatzScreen::button_height);
        layout->setContentsMargins(padding.left(), top, padding.right(), 0);
        layout->setSpacing(widgets::dp(20));
        return box;
    }
};

widgets::RoundIconButton* make_button(const QString& name, const QString& icon, const QString& text)
{
    auto* button = new widgets::RoundIconButton(icon, text);
    button->setObjectName(name);
    return button;
}

QString qstring(const std::string& text) { return QString::fromStdString(text); }

} // namespace

DatensatzScreen::DatensatzScreen(QWidget* parent) : screens::ResizableScreen(QStringLiteral("datensatz_screen"), parent)
{
    auto* outer_layout = new QVBoxLayout(this);
    outer_layout->setContentsMargins(0, 0, 0, 0);
    outer_layout->setSpacing(0);

    auto* bar = new TopBar(this);
    float_layout = bar;

    main_layout = new QWidget(this);
    main_layout->setObjectName(QStringLiteral("main_layout"));
    auto* row = new QHBoxLayout(main_layout);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(0);

    details_grid = new DetailsGrid(main_layout);
    // Ignored makes the layout disregard the width hints of both the grid and the list, so the
    // stretch factors 2 and 5 set the ratio. Of 1400 pixels between the margins, the grid gets 400
    // and the list 1000, however long the texts in them are.
    details_grid->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    connect(details_grid, &DetailsGrid::cancel_pressed, this, &DatensatzScreen::cancel_edit);
    connect(details_grid, &DetailsGrid::save_pressed, this, &DatensatzScreen::save_details);

    // No row has been handed over yet, so the owner is unset here; update_details later sets the
    // real one and reloads.
    qr_rv = new QRRecycleView(get_selected_owner_uuid(), main_layout);
    qr_rv->load_qr_data();
    qr_rv->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

    // 0.4 : 1 of the row's width
    row->addWidget(details_grid, 2);
    row->addWidget(qr_rv, 5);

    outer_layout->addWidget(float_layout);
    outer_layout->addWidget(main_layout, 1);

    back_button = make_button(QStringLiteral("back_button"), QStringLiteral("arrow-left"), QStringLiteral("zur Übersicht"));
    edit_data_button = make_button(QStringLiteral("edit_data_button"), QStringLiteral("pencil"), QStringLiteral("Datensatz bearbeiten"));
    generate_pdf_button = make_button(QStringLiteral("generate_pdf_button"), QStringLiteral("file-pdf-box"), QStringLiteral("PDF erstellen"));
    create_qr_button = make_button(QStringLiteral("create_qr_button"), QStringLiteral("qrcode"), QStringLiteral("QR-Code erstellen"));
    refresh_qr_button = make_button(QStringLiteral("refresh_qr_button"), QStringLiteral("refresh"), QStringLiteral("QR-Code aktualisieren"));
    // The bar's buttons act on pressed, that is when the mouse button goes down, not when it is
    // released.
    connect(back_button, &QPushButton::pressed, this, &DatensatzScreen::go_back);
    connect(edit_data_button, &QPushButton::pressed, this, &DatensatzScreen::edit_data);
    connect(generate_pdf_button, &QPushButton::pressed, this, &DatensatzScreen::generate_pdf);
    connect(create_qr_button, &QPushButton::pressed, this, &DatensatzScreen::create_qr_code_dialog);
    connect(refresh_qr_button, &QPushButton::pressed, this, &DatensatzScreen::refresh_qr_status);

    bar->add(bar->left, back_button);
    bar->add(bar->left, edit_data_button);
    bar->add(bar->right, generate_pdf_button);
    bar->add(bar->right, create_qr_button);
    bar->add(bar->right, refresh_qr_button);
}

// Gives dialogs no window while the screen is not visible, instead of one in which the screen is
// not showing.
QWidget* DatensatzScreen::dialog_window() { return isVisible() ? window() : nullptr; }

void DatensatzScreen::on_enter()
{
    screens::ResizableScreen::on_enter();
    core::console::line("Entering DatensatzScreen");
    window()->setWindowTitle(window_title);
}

void DatensatzScreen::go_back()
{
    auto& sm = screens::shared_sm();
    // The direction is set before the switch so that going back slides to the right, and is set to
    // left again afterwards because the manager is shared and keeps it for later switches.
    sm.set_transition({screens::SlideTransition::Direction::right});
    sm.set_current(QStringLiteral("main_screen"));
    sm.set_transition({screens::SlideTransition::Direction::left});
}

void DatensatzScreen::update_details(const register_file::DetailsMap& details_dict)
{
    details_dict_ = details_dict;
    // A row that was not found any more selects no one.
    selected_owner_uuid_.reset();
    // This call also fills selected_owner_uuid_ from the new row, so it has to come before the
    // list is given the owner. In the other order the list would get the value just reset.
    update_details_grid(false);
    qr_rv->set_owner_uuid(selected_owner_uuid_);
    qr_rv->load_qr_data();
}

// Redraws the grid from details_dict_ and picks up the owner's UUID on the way. A map without the
// key column leaves selected_owner_uuid_ as it was, which is why update_details resets it first.
void DatensatzScreen::update_details_grid(bool edit_mode)
{
    for (const auto& [column, value] : details_dict_) {
        if (column == register_file::key_column)
            selected_owner_uuid_ = value;
    }
    details_grid->show_details(details_dict_, edit_mode);
}

void DatensatzScreen::edit_data()
{
    core::console::line("Datensatz bearbeiten wurde gedrückt");
    update_details_grid(true);
}

// Redrawing is enough to discard the typed values: they live only in the grid until save_now has
// written them.
void DatensatzScreen::cancel_edit()
{
    core::console::line("Bearbeitung abgebrochen.");
    update_details_grid(false);
}

void DatensatzScreen::save_details()
{
    // The callback can run again from the lock dialog's retry, by which time the screen may be
    // gone; the QPointer is then null and nothing happens.
    QPointer<DatensatzScreen> self(this);
    screens::run_locked(dialog_window(), [self] {
        if (self)
            self->save_now();
    });
}

// Runs once per attempt and reads the grid anew each time. Register and configuration errors end
// here with an alert; a core::LockException is not handled here and passes on to run_locked, which
// offers the retry.
void DatensatzScreen::save_now()
{
    core::console::line("Details gespeichern...");
    const register_file::DetailsMap updated = details_grid->updated_details();
    try {
        const Config config = read_config();
        register_file::set_values(register_file::to_path(config.path_database), selected_owner_uuid_, updated);
    } catch (const register_file::RegisterError& e) {
        show_save_failure(e.what());
        return;
    } catch (const core::ConfigError& e) {
        show_save_failure(e.what());
        return;
    }
    // Only what reached the file counts as saved: "Abbrechen" after a failed save shows the
    // values as they were.
    for (const auto& [column, value] : updated) {
        // Only columns already in the shown row take a new value, in place, so the row keeps its
        // columns and their order.
        auto entry = std::find_if(details_dict_.begin(), details_dict_.end(), [&](const auto& e) { return e.first == column; });
        if (entry != details_dict_.end())
            entry->second = value;
    }
    core::console::line("Details erfolgreich gespeichert.");
    // Leaves edit mode and shows the values just merged; the error paths return earlier and so
    // keep the grid editable.
    update_details_grid(false);
}

void DatensatzScreen::show_save_failure(const std::string& message)
{
    // The grid stays in edit mode with the typed values.
    core::console::line(message);
    widgets::show_message(dialog_window(), QStringLiteral("error_dialog"), QStringLiteral("Fehler"),
                          QString::fromStdString(message) + QStringLiteral("\nDie Änderungen wurden nicht gespeichert."), false);
}

void DatensatzScreen::generate_pdf()
{
    // A ticked card whose first value is no UUID gets no page: its UUID would not scan.
    std::vector<std::string> vouchers;
    // The list's order is kept, as it becomes the order of the pages. If no ticked card has a
    // UUID, the vector stays empty and the certificate code answers as if nothing were ticked.
    for (const Row& row : qr_rv->selected_vouchers())
        if (auto uuid = voucher_uuid(row))
            vouchers.push_back(std::move(*uuid));
    CertificateRequest request;
    request.vouchers = std::move(vouchers);
    request.details = details_dict_;
    // Passed as a function so that the configuration is read only once a voucher is known to be
    // there; an error in reading it is caught and shown by the function that calls it.
    request.clerk = [] {
        const Config config = read_config();
        return certificate::Clerk{config.firstname, config.lastname};
    };
    // The namespace is needed: inside this class the bare name means the member function, which
    // takes no arguments.
    record::generate_pdf(window(), std::move(request));
}

void DatensatzScreen::create_qr_code_dialog()
{
    // The pointer clears itself when its dialog is destroyed, so a non-null value means an earlier
    // dialog still exists; it is dismissed before the pointer moves on to the new one.
    if (dialog)
        dialog->dismiss();
    dialog = new VoucherOptionsDialog(dialog_window());
    connect(dialog, &VoucherOptionsDialog::create_requested, this, &DatensatzScreen::handle_qr_code_creation);
    dialog->open();
}

void DatensatzScreen::handle_qr_code_creation()
{
    if (!dialog)
        return;
    // A failed check leaves the options dialog open with its entries, so the clerk can correct
    // them and try again.
    if (const auto message = dialog->check()) {
        show_alert_dialog(*message);
        return;
    }
    // The options are copied out first, because the dialog must not be relied on after its
    // dismissal.
    const CreationOptions options = dialog->options();
    dialog->dismiss();
    create_qr_code(options);
}

// Works in two stages: create_voucher runs once, then the resulting row is appended under the file
// lock. Keeping the creation outside the locked callback means that a retry repeats only the
// append and does not create a second voucher.
void DatensatzScreen::create_qr_code(const CreationOptions& options)
{
    Creation creation;
    {
        // The inner block ends the wait cursor before an alert or the lock dialog can open.
        const widgets::WaitCursor wait;
        creation = create_voucher(get_selected_owner_uuid(), options);
    }
    // Alert and row are independent: a result can carry both, and then the message is shown and
    // the row is still stored. Without a row there is nothing to append.
    if (creation.alert)
        show_alert_dialog(*creation.alert);
    if (!creation.row)
        return;
    QPointer<DatensatzScreen> self(this);
    // Path and row are captured by value, since the callback may run again after this function's
    // locals are gone.
    screens::run_locked(dialog_window(), [self, path = creation.voucher_file, row = *creation.row] {
        if (self)
            self->append_voucher(path, row);
    });
}

// Two kinds of failure take different ways out: a failed lock leaves as an exception so that
// run_locked can offer the retry, while other problems come back from store_voucher as a text for
// an alert.
void DatensatzScreen::append_voucher(const std::filesystem::path& voucher_file, const voucher_file::Row& row)
{
    std::optional<std::string> failure;
    try {
        failure = store_voucher(voucher_file, row);
    } catch (const core::LockException&) {
        // The list reloads before the lock-failure dialog opens, as after a written row.
        qr_rv->load_qr_data();
        throw;
    }
    // Reloads whether or not storing succeeded, and before the alert, so the list behind it
    // already shows the file's present state.
    qr_rv->load_qr_data();
    if (failure)
        show_alert_dialog(*failure);
}

void DatensatzScreen::show_alert_dialog(const std::string& message)
{
    widgets::show_missing_input_alert(dialog_window(), qstring(message));
}

void DatensatzScreen::refresh_qr_status()
{
    QPointer<DatensatzScreen> self(this);
    const auto show_error = [self](const std::string& text) {
        // One alert for every failure, also for equal texts: each is closed on its own.
        if (self)
            widgets::show_message(self->dialog_window(), QStringLiteral("error_dialog"), widgets::error_title,
                                  qstring(text), false);
    };
    // The first two hooks are the same alert function; the third reloads the list. All of them
    // test the QPointer, so a refresh that outlives the screen does nothing to it.
    const ManualRefreshHooks hooks{show_error, show_error, [self] {
                                       if (self)
                                           self->qr_rv->load_qr_data();
                                   }};
    // The hooks are copied into the callback for a possible retry, and the wait cursor is made
    // inside it so that it covers each attempt but not the lock dialog between them.
    screens::run_locked(dialog_window(), [hooks] {
        const widgets::WaitCursor wait;
        record::refresh_qr_status(hooks);
    });
}

} // namespace record
