#pragma once

// One row card of the register list, painted for each visible row: white, light grey while its
// resident is selected, the stored values after the UUID side by side in equal shares, each value
// whole (a comma inside a value does not split it).

#include <QColor>
#include <QStyledItemDelegate>

namespace register_file {

class Card : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int height = 50;
    static constexpr int padding = 10;
    static constexpr int spacing = 10;
    static inline const QColor bg_color = QColor::fromRgbF(1, 1, 1, 1);
    static inline const QColor selected_bg_color = QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1);

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The label texts of a card: every value after the UUID, without white space at its ends.
    static QStringList labels(const QModelIndex& index);
    // The rectangles of the labels inside a card of the given rectangle.
    static QList<QRect> label_rects(const QRect& card, int count);
    // The UUID of the card's register row.
    static std::string get_selected_data_uuid(const QModelIndex& index);
};

} // namespace register_file
