/*
 * Paints one list row from the model's roles. For each paint call, labels fetches the values and
 * label_rects divides the card among them, so nothing is stored between calls.
 */
#include "register/card.h"

#include "register/register_model.h"
#include "widgets/theme.h"

#include <QPainter>

namespace register_file {

QStringList Card::labels(const QModelIndex& index)
{
    QStringList values = index.data(RegisterModel::ValuesRole).toStringList();
    QStringList out;
    // Starting at 1 leaves out the UUID; a row with no further value gives an empty list.
    for (qsizetype i = 1; i < values.size(); ++i)
        out << values[i].trimmed();
    return out;
}

QList<QRect> Card::label_rects(const QRect& card, int count)
{
    QList<QRect> rects;
    // Also keeps the division below from dividing by zero.
    if (count <= 0)
        return rects;
    QRect inner = card.adjusted(padding, padding, -padding, -padding);
    // A card 800 wide with 7 labels has 780 inside the padding; less 60 for the gaps, 720 / 7
    // gives 102 each, and the 6 left over stay empty at the right. A very narrow card gives a
    // negative share, which becomes width 0 below.
    int share = (inner.width() - spacing * (count - 1)) / count;
    for (int i = 0; i < count; ++i)
        rects << QRect(inner.left() + i * (share + spacing), inner.top(), std::max(share, 0), inner.height());
    return rects;
}

std::string Card::get_selected_data_uuid(const QModelIndex& index)
{
    return index.data(RegisterModel::UuidRole).toString().toStdString();
}

void Card::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    bool selected = index.data(RegisterModel::SelectedRole).toBool();
    painter->fillRect(option.rect, selected ? selected_bg_color : bg_color);
    painter->setPen(widgets::theme::text_primary);
    painter->setFont(option.font);
    QStringList texts = labels(index);
    QList<QRect> rects = label_rects(option.rect, static_cast<int>(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        QString shown = option.fontMetrics.elidedText(texts[i], Qt::ElideRight, rects[i].width());
        painter->drawText(rects[i], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    painter->restore();
}

QSize Card::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), height);
}

} // namespace register_file
