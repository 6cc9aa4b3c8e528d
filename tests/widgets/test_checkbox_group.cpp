/*
 * Clicks sequences of two check boxes joined in a group and checks that ticking one unticks the
 * other, while a second click on the ticked box leaves none ticked. After each sequence the
 * group's own answer and the boxes' real states are compared, so the two cannot drift apart
 * unnoticed.
 */
#include "widget_test_fixture.h"

#include "widgets/checkbox_group.h"

#include <QHBoxLayout>

using namespace widgettest;

namespace {

class CheckBoxGroupTest : public WindowTest {
protected:
    void SetUp() override
    {
        // Must run first, since the layout and boxes need the window.
        WindowTest::SetUp();
        auto* layout = new QHBoxLayout(window.get());
        for (const char* name : {"option1", "option2"}) {
            auto* box = new widgets::CheckBox(window.get());
            box->setObjectName(name);
            layout->addWidget(box);
            group.add(box);
        }
    }

    QCheckBox* box(const QString& name) { return window->findChild<QCheckBox*>(name); }

    // Destroyed before the base class's window, and so before the boxes it refers to.
    widgets::CheckBoxGroup group;
};

TEST_F(CheckBoxGroupTest, AtMostOneTickedAndTheTickedOneUnticksAgain)
{
    struct Case {
        QStringList clicks;
        QString ticked; // empty: none
    };
    const Case cases[] = {
        {{"option1"}, "option1"},
        {{"option1", "option2"}, "option2"},
        {{"option2", "option1"}, "option1"},
        {{"option1", "option1"}, ""},
        {{"option1", "option2", "option2"}, ""},
        {{"option1", "option1", "option2"}, "option2"},
    };
    for (const Case& c : cases) {
        box("option1")->setChecked(false);
        box("option2")->setChecked(false);
        // Anywhere in the box's area counts, as on a touch screen.
        for (const QString& name : c.clicks)
            QTest::mouseClick(box(name), Qt::LeftButton, {}, QPoint(box(name)->width() - 3, 3));
        const QString label = c.clicks.join(",");
        // Without a ticked box this compares a null QString with an empty one, which Qt treats as
        // equal.
        EXPECT_EQ(group.checked() ? group.checked()->objectName() : QString(), c.ticked) << label.toStdString();
        const int ticked = int(box("option1")->isChecked()) + int(box("option2")->isChecked());
        EXPECT_EQ(ticked, c.ticked.isEmpty() ? 0 : 1) << label.toStdString();
    }
}

} // namespace
