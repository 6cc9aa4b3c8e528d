#include "register/rv.h"

#include "core/console.h"
#include "register/card.h"
#include "register/register_model.h"
#include "widgets/dropdown_menu.h"
#include "widgets/text_field.h"

#include <QMouseEvent>
#include <cstdio>

namespace register_file {

namespace {

// How the console names an object: its class and its address.
std::string object_text(const char* class_name, const void* object)
{
    char address[32];
    std::snprintf(address, sizeof address, "%p", object);
    return std::string("<") + class_name + " object at " + address + ">";
}

} // namespace

RV::RV(QWidget* parent) : QListView(parent)
{
    setObjectName("rv");
    model_ = new RegisterModel(this);
    card_ = new Card(this);
    setModel(model_);
    setItemDelegate(card_);
    setUniformItemSizes(true);
    // A filter that leaves a million residents shows its first screen at once; the rest of the
    // list is laid out while events are processed.
    setLayoutMode(QListView::Batched);
    setBatchSize(2000);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Right presses reach mousePressEvent, which selects the card before the menu opens.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setMouseTracking(false);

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

const std::optional<std::string>& RV::selected_uuid() const { return model_->selected_uuid(); }

void RV::select_uuid(const std::string& uuid) { model_->set_selected_uuid(uuid); }

void RV::filter_table()
{
    std::vector<std::pair<std::string, std::string>> searches;
    for (const auto& column : columns)
        searches.emplace_back(column, search_inputs.at(column)->text().toStdString());
    model_->filter_table(searches);
}

void RV::menu_callback(const QString& text_item)
{
    if (text_item != "Bearbeiten" || !selected_uuid() || !model_->find_row(*selected_uuid()))
        return;
    emit edit_requested(QString::fromStdString(*selected_uuid()));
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
        // the record may switch screens; the card is selected again afterwards, as on a press
        const std::string uuid = Card::get_selected_data_uuid(index);
        core::console::line("Doppelklick erkannt, öffne DatensatzScreen.");
        emit record_requested(QString::fromStdString(uuid));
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

} // namespace register_file
