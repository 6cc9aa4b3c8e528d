/*
 * Shows the voucher list with reused card widgets laid over list rows that paint nothing
 * themselves. slots_ pairs each card with the row it shows, or with -1 when it is free. Loads,
 * tick changes, scrolling and resizing all lead to layout_cards, which works out the rows in view,
 * frees the cards of other rows, fills and places one card per visible row and hides the rest. A
 * card's tick goes to the model, whose dataChanged brings the cards up to date again.
 */
#include "record/qr_recycle_view.h"

#include "record/qr_card.h"
#include "screens/locked_operation.h"
#include "widgets/shared_dialogs.h"

#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace record {

namespace {

// Each row's place in the list; the card over it draws the row.
class CardSlot : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // One height for every row is what lets layout_cards compute a row's place as top + row *
        // height.
        return {option.rect.width(), QRCard::height};
    }
};

} // namespace

QRRecycleView::QRRecycleView(std::optional<std::string> owner_uuid, QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("qr_rv"));
    setAccessibleName(QStringLiteral("Gutscheine"));
    model_ = new QRModel(this);
    model_->set_owner_uuid(std::move(owner_uuid));
    setModel(model_);
    setItemDelegate(new CardSlot(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    verticalScrollBar()->setSingleStep(QRCard::height / 4);

    // Connected after setModel, so the view's own handling of a reset runs before the cards are
    // placed, and before load_qr_data, so the first load is laid out too.
    connect(model_, &QAbstractItemModel::modelReset, this, &QRRecycleView::layout_cards);
    connect(model_, &QAbstractItemModel::dataChanged, this, &QRRecycleView::layout_cards);

    load_qr_data();
}

// Null while the view is hidden, as it is during construction.
QWidget* QRRecycleView::dialog_window() { return isVisible() ? window() : nullptr; }

void QRRecycleView::load_qr_data()
{
    // The operation may run again on a retry from the dialog; self turns null if the view is gone
    // by then.
    QPointer<QRRecycleView> self(this);
    screens::run_locked(dialog_window(), [self] {
        if (self)
            self->load_now();
    }, widgets::RetryKind::stays_open);
}

void QRRecycleView::load_now()
{
    const auto problem = model_->load_qr_data();
    // While the screen is built at login no one asked for a list yet.
    if (problem && owner_uuid())
        widgets::show_message(dialog_window(), QStringLiteral("error_dialog"), QStringLiteral("Fehler"),
                              QString::fromStdString(*problem), false);
}

void QRRecycleView::update_table() { model_->update_table(); }

std::vector<QRCard*> QRRecycleView::cards() const
{
    std::vector<Slot> shown;
    std::copy_if(slots_.begin(), slots_.end(), std::back_inserter(shown), [](const Slot& s) { return s.row >= 0; });
    std::sort(shown.begin(), shown.end(), [](const Slot& a, const Slot& b) { return a.row < b.row; });
    std::vector<QRCard*> out;
    for (const Slot& s : shown)
        out.push_back(s.card);
    return out;
}

QRCard* QRRecycleView::card_for_row(int row) const
{
    for (const Slot& s : slots_) {
        if (s.row == row)
            return s.card;
    }
    return nullptr;
}

void QRRecycleView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    layout_cards();
}

void QRRecycleView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    layout_cards();
}

void QRRecycleView::updateGeometries()
{
    QListView::updateGeometries();
    verticalScrollBar()->setSingleStep(QRCard::height / 4);
    layout_cards();
}

QRCard* QRRecycleView::take_card(int row)
{
    const Row& values = model_->row(row);
    // A free card that shows these values already needs no rebuild.
    auto same = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.row < 0 && s.card->row() == values; });
    // Otherwise any free card will do; a new one is made only when none is free, so slots_ grows
    // with the most rows in view at once, not with the list.
    if (same == slots_.end())
        same = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.row < 0; });
    if (same == slots_.end()) {
        auto* card = new QRCard(viewport());
        // The row is looked up when the signal arrives, since scrolling may have given the card
        // another row by then.
        connect(card, &QRCard::tick_changed, this, [this, card](bool ticked) {
            for (const Slot& s : slots_) {
                if (s.card == card && s.row >= 0)
                    model_->set_ticked(s.row, ticked);
            }
        });
        slots_.push_back({card, -1});
        same = slots_.end() - 1;
    }
    same->row = row;
    return same->card;
}

void QRRecycleView::layout_cards()
{
    // The rows' places are laid out lazily; the cards need them now.
    executeDelayedItemsLayout();
    const int count = model_->rowCount();
    int first = 0, last = -1, top = 0;
    if (count > 0) {
        top = visualRect(model_->index(0)).top();
        // With a card height of 100, top at -250 and a viewport 300 high: first = 250 / 100 = 2
        // and last = 549 / 100 = 5.
        first = std::clamp(-top / QRCard::height, 0, count - 1);
        last = std::clamp((viewport()->height() - 1 - top) / QRCard::height, first, count - 1);
    }
    // Rows that left the view give their cards back; a reset invalidates every row.
    for (Slot& s : slots_) {
        // The range checks stand before model_->row(), which must not be called with -1 or a row
        // past the end. An empty list has last = -1, so every card is freed.
        if (s.row < first || s.row > last || s.row >= count || s.card->row() != model_->row(s.row))
            s.row = -1;
    }
    for (int row = first; row <= last; ++row) {
        QRCard* card = card_for_row(row);
        if (!card)
            card = take_card(row);
        card->set_row(model_->row(row), model_->is_ticked(row));
        card->setGeometry(0, top + row * QRCard::height, viewport()->width(), QRCard::height);
        card->show();
    }
    for (Slot& s : slots_) {
        if (s.row < 0)
            s.card->hide();
    }
}

} // namespace record
