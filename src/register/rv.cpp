#include "register/rv.h"

#include "core/config.h"
#include "core/console.h"
#include "core/file_lock.h"
#include "register/card.h"
#include "register/edit_entry_popup.h"
#include "register/register_model.h"
#include "screens/record_target.h"
#include "screens/sharedscreen.h"
#include "widgets/dropdown_menu.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"

#include <QMouseEvent>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace register_file {

namespace {

// How the console names an object: its class and its address.
std::string object_text(const char* class_name, const void* object)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", object);
    return std::string("<") + class_name + " object at " + address + ">";
}

QString german(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace

RV::RV(QWidget* parent) : QListView(parent)
{
    setObjectName("rv");
    model_ = new RegisterModel(headers, original_data, this);
    card_ = new Card(this);
    setModel(model_);
    setItemDelegate(card_);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Right presses reach mousePressEvent, which selects the card before the menu opens.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setMouseTracking(false);

    load_csv_data();

    for (const auto& column : columns) {
        auto* field = new widgets::TextField(QString::fromStdString("Suche " + column + "..."));
        field->setObjectName(QString::fromStdString("search_" + column));
        field->set_mode(widgets::TextField::Mode::rectangle);
        field->setFixedHeight(50);
        connect(field, &QLineEdit::textChanged, this, [this] { filter_table(); });
        search_inputs[column] = field;
    }

    menu = new widgets::DropdownMenu(this);
    menu->setObjectName("context_menu");
    menu->set_width_mult(4);
    menu->add_item("Bearbeiten", [this] { menu_callback("Bearbeiten"); });
}

RV::~RV()
{
    // Search fields the overview screen never placed have no other owner.
    for (auto& [column, field] : search_inputs) {
        if (field->parent() == nullptr)
            delete field;
    }
}

QWidget* RV::dialog_window()
{
    return isVisible() ? window() : nullptr;
}

const std::optional<std::string>& RV::selected_uuid() const { return model_->selected_uuid(); }

void RV::select_uuid(const std::string& uuid) { model_->set_selected_uuid(uuid); }

void RV::load_csv_data()
{
    std::string bytes;
    Row new_headers;
    try {
        const auto path = to_path(read_config().path_database);
        bytes = read_bytes_locked(path);
        new_headers = header_of(bytes, path);
    } catch (const core::LockException&) {
        // The list keeps what it showed; the retry loads again.
        QPointer<RV> self(this);
        widgets::show_lock_failure_dialog(dialog_window(), [self] {
            if (self)
                self->load_csv_data();
        });
        return;
    } catch (const RegisterError& e) {
        widgets::show_error_alert(dialog_window(), german(e));
        return;
    } catch (const core::ConfigError& e) {
        widgets::show_error_alert(dialog_window(), german(e));
        return;
    }
    core::console::line("CSV Headers: " + core::console::repr(new_headers));
    // Nothing can fail from here on; the new rows take the memory of the old ones.
    model_->show_nothing();
    original_data.assign_file(bytes);
    original_data.erase_front();
    headers = std::move(new_headers);
    std::string().swap(bytes);
#if defined(__GLIBC__)
    // The file's bytes leave a hole in the middle of the heap that the allocator would keep.
    malloc_trim(0);
#endif
    update_table();
}

void RV::update_table()
{
    model_->invalidate_index();
    model_->show_all_newest_first();
}

void RV::filter_table()
{
    std::vector<std::pair<std::string, std::string>> searches;
    for (const auto& column : columns)
        searches.emplace_back(column, search_inputs.at(column)->text().toStdString());
    model_->show_filtered(searches);
}

void RV::save_to_csv(const std::string& uuid)
{
    if (auto i = original_data.find(uuid))
        save_row(original_data.row(*i));
}

void RV::save_row(const Row& row)
{
    try {
        if (!replace_row(to_path(read_config().path_database), row)) {
            widgets::show_error_alert(dialog_window(),
                             "Der Datensatz ist in der Registerdatei nicht mehr vorhanden. Die Änderung wurde nicht gespeichert.");
        }
    } catch (const core::LockException&) {
        // The file is unchanged; the retry writes the same row again.
        QPointer<RV> self(this);
        widgets::show_lock_failure_dialog(dialog_window(), [self, row] {
            if (self)
                self->save_row(row);
        });
    } catch (const RegisterError& e) {
        widgets::show_error_alert(dialog_window(), german(e) + "\nDie Änderung wurde nicht gespeichert.");
    } catch (const core::ConfigError& e) {
        widgets::show_error_alert(dialog_window(), german(e) + "\nDie Änderung wurde nicht gespeichert.");
    }
}

void RV::menu_callback(const QString& text_item)
{
    if (text_item != "Bearbeiten" || !selected_uuid())
        return;
    const std::string uuid = *selected_uuid();
    auto i = original_data.find(uuid);
    if (!i)
        return;
    // the stored values, so that a value with a comma reaches the dialog whole
    Row row = original_data.row(*i);
    std::vector<std::string> card_data(row.begin() + 1, row.end());
    auto* popup = new EditEntryPopup(this, std::move(card_data), uuid, dialog_window());
    popup->open();
    menu->dismiss();
}

void RV::mousePressEvent(QMouseEvent* event)
{
    QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        if (event->button() == Qt::LeftButton) {
            select_uuid(Card::get_selected_data_uuid(index));
        } else if (event->button() == Qt::RightButton) {
            select_uuid(Card::get_selected_data_uuid(index));
            open_menu(index);
        }
    }
    QListView::mousePressEvent(event);
}

void RV::mouseDoubleClickEvent(QMouseEvent* event)
{
    QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        // the lookup may switch screens; the card is selected again afterwards, as on a press
        std::string uuid = Card::get_selected_data_uuid(index);
        open_record(index);
        select_uuid(uuid);
        event->accept();
        return;
    }
    mousePressEvent(event);
}

void RV::open_menu(const QModelIndex& index)
{
    core::console::line("Rechtsklick erkannt, öffne Menü.");
    core::console::line("self.rv ist " + object_text("register_file::RV", this));
    core::console::line("self.rv.menu ist " + object_text("widgets::DropdownMenu", menu));
    // The menu opens next to the card: an invisible stand-in of the card is its caller.
    if (!menu_anchor_) {
        menu_anchor_ = new QWidget(viewport());
        menu_anchor_->setObjectName("menu_anchor");
        menu_anchor_->setAttribute(Qt::WA_TransparentForMouseEvents);
        menu_anchor_->hide();
    }
    menu_anchor_->setGeometry(visualRect(index));
    menu->set_caller(menu_anchor_);
    menu->open();
}

void RV::open_record(const QModelIndex& index)
{
    core::console::line("Doppelklick erkannt, öffne DatensatzScreen.");
    const std::string uuid = Card::get_selected_data_uuid(index);
    DetailsMap result;
    try {
        if (auto found = lookup_row(to_path(read_config().path_database), uuid))
            result = std::move(*found);
    } catch (const RegisterError& e) {
        widgets::show_error_alert(dialog_window(), german(e));
        return;
    } catch (const core::ConfigError& e) {
        widgets::show_error_alert(dialog_window(), german(e));
        return;
    }
    auto& sm = screens::shared_sm();
    if (auto* target = dynamic_cast<screens::RecordTarget*>(sm.get_screen("datensatz_screen")))
        target->update_details(result);
    core::console::line("Datensatz: " + core::console::repr(result));
    core::console::line("Aktueller Bildschirm vor dem Wechsel: " + sm.current().toStdString());
    sm.set_current("datensatz_screen");
    core::console::line("Aktueller Bildschirm nach dem Wechsel: " + sm.current().toStdString());
}

} // namespace register_file
