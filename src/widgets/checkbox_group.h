#pragma once

// CheckBox: a tick box that answers a click anywhere in its area and, without a text,
// draws its box in the middle (the caption is a separate label).
//
// CheckBoxGroup: checkboxes sharing a group: ticking one unticks the others; ticking the ticked one again unticks
// it, so that none may be ticked.
//
//   auto* remember = new widgets::CheckBox;             // caption in its own QLabel
//   remember->setObjectName("remember_username");
//   remember->setAccessibleName("Benutzername merken");
//
//   auto* group = new widgets::CheckBoxGroup(dialog);
//   group->add(option1);
//   group->add(option2);
//   group->checked();   // the ticked box or null

#include <QCheckBox>
#include <QList>
#include <QObject>
#include <QPointer>

namespace widgets {

class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent = nullptr);
    explicit CheckBox(const QString& text, QWidget* parent = nullptr);

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
};

class CheckBoxGroup : public QObject {
    Q_OBJECT
public:
    explicit CheckBoxGroup(QObject* parent = nullptr);

    void add(QCheckBox* box);
    QList<QCheckBox*> boxes() const;
    QCheckBox* checked() const;

signals:
    // Any box of the group changed its state.
    void changed();

private:
    QList<QPointer<QCheckBox>> boxes_;
};

} // namespace widgets
