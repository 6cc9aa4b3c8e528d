/*
 * Gives a tick box a click area as large as the widget, and a group that keeps ticks exclusive by
 * listening to its members' toggled signals. A member that turns on unticks the others, and every
 * member's toggle is passed on as changed(). Members are held as weak pointers, so a box destroyed
 * elsewhere is skipped.
 */
#include "widgets/checkbox_group.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace widgets {

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
}

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
}

bool CheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void CheckBox::paintEvent(QPaintEvent* event)
{
    if (!text().isEmpty()) {
        QCheckBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const int w = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int h = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    // Centres the indicator by hand: in a widget 48 wide with an 18 wide indicator, x is (48 - 18)
    // / 2 = 15.
    option.rect = QRect((width() - w) / 2, (height() - h) / 2, w, h);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
}

CheckBoxGroup::CheckBoxGroup(QObject* parent) : QObject(parent) {}

void CheckBoxGroup::add(QCheckBox* box)
{
    if (!box || boxes_.contains(box))
        return;
    boxes_.append(box);
    // Unticking another box re-enters this handler with on == false, which skips the loop, so the
    // recursion ends there. Moving the tick from one box to another therefore emits changed()
    // twice, and checked() already returns the new box both times.
    connect(box, &QCheckBox::toggled, this, [this, box](bool on) {
        if (on) {
            for (const QPointer<QCheckBox>& other : boxes_) {
                if (other && other != box && other->isChecked())
                    other->setChecked(false);
            }
        }
        emit changed();
    });
}

QList<QCheckBox*> CheckBoxGroup::boxes() const
{
    QList<QCheckBox*> result;
    for (const QPointer<QCheckBox>& box : boxes_) {
        if (box)
            result.append(box);
    }
    return result;
}

QCheckBox* CheckBoxGroup::checked() const
{
    for (const QPointer<QCheckBox>& box : boxes_) {
        if (box && box->isChecked())
            return box;
    }
    return nullptr;
}

} // namespace widgets
