#include "widget_test_fixture.h"

#include "widgets/text_field.h"

#include <QPainter>
#include <QVBoxLayout>
#include "gui_wait.h"

using namespace widgettest;

namespace {

using TextFieldTest = WindowTest;

TEST_F(TextFieldTest, TabMovesTheFocusAndTypesNoTab)
{
    auto* layout = new QVBoxLayout(window.get());
    auto* user = new widgets::TextField("Benutzername eingeben");
    auto* password = new widgets::TextField("Passwort eingeben");
    password->set_password(true);
    password->set_mode(widgets::TextField::Mode::rectangle);
    layout->addWidget(user);
    layout->addWidget(password);
    QApplication::setActiveWindow(window.get());
    user->setFocus();
    TELVA_TRY_VERIFY(user->hasFocus());

    QTest::keyClicks(user, "anna");
    QTest::keyClick(user, Qt::Key_Tab);
    EXPECT_TRUE(password->hasFocus());
    EXPECT_EQ(user->text(), "anna");

    QTest::keyClicks(password, "geheim");
    EXPECT_EQ(password->text(), "geheim");
    EXPECT_NE(password->displayText(), "geheim"); // masked
    EXPECT_EQ(password->accessibleName(), "Passwort eingeben");
    EXPECT_EQ(password->placeholderText(), "Passwort eingeben");
    EXPECT_EQ(password->mode(), widgets::TextField::Mode::rectangle);

    int validated = 0;
    QObject::connect(password, &QLineEdit::returnPressed, [&] { ++validated; });
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(validated, 1);
}

} // namespace

namespace {

using widgets::TextField;

// Pixels of one colour that stand out from the background: the strokes of painted text.
struct Ink {
    int count = 0;
    int teal = 0; // strokes in the primary colour
};

// The field's own background is taken from a spot near its right end, where no text reaches.
// The field is see-through: pixels are judged as they would show over white.
Ink ink_in(const QImage& grabbed, const QRect& area)
{
    QImage image(grabbed.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).drawImage(0, 0, grabbed);
    const QColor background = image.pixelColor(image.width() - 15, image.height() / 2);
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int diff = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                + std::abs(c.blue() - background.blue());
            if (diff < 60)
                continue;
            ++ink.count;
            if (c.green() - c.red() > 40)
                ++ink.teal;
        }
    }
    return ink;
}

struct FieldCase {
    const char* name;
    TextField::Mode mode;
    int height;
};

// The heights the screens use: login (30, line), dialogs (40), the overview's search fields (50).
const FieldCase field_cases[] = {
    {"login", TextField::Mode::line, 30},
    {"dialog", TextField::Mode::rectangle, 40},
    {"search", TextField::Mode::rectangle, 50},
};

class FloatingLabelTest : public WindowTest {
protected:
    TextField* make(const FieldCase& c, int row)
    {
        auto* field = new TextField("Geben Sie Postleitzahl ein", window.get());
        field->set_mode(c.mode);
        field->setGeometry(10, 10 + row * 70, 300, c.height);
        field->setFixedHeight(c.height);
        field->show();
        return field;
    }

    void focus(QWidget* w)
    {
        QApplication::setActiveWindow(window.get());
        w->setFocus();
        TELVA_TRY_VERIFY(w->hasFocus());
    }
};

TEST_F(FloatingLabelTest, AFilledFieldShowsItsHintSmallAtTheTopAndKeepsItsSize)
{
    int row = 0;
    for (const FieldCase& c : field_cases) {
        SCOPED_TRACE(c.name);
        TextField* empty = make(c, row++);
        TextField* filled = make(c, row++);
        const QSize hint_before = filled->sizeHint();
        filled->setText("28195");

        EXPECT_FALSE(empty->floating_label_visible());
        EXPECT_TRUE(empty->floating_label_rect().isEmpty());
        ASSERT_TRUE(filled->floating_label_visible());
        const QRect band = filled->floating_label_rect();
        ASSERT_FALSE(band.isEmpty());
        EXPECT_GE(band.top(), 0);

        // The small hint is painted in the top band, in grey while unfocused.
        const QImage filled_image = filled->grab().toImage();
        const QImage empty_image = empty->grab().toImage();
        const Ink filled_ink = ink_in(filled_image, band);
        EXPECT_GT(filled_ink.count, 20);
        EXPECT_EQ(filled_ink.teal, 0);
        EXPECT_NE(filled_image.copy(band), empty_image.copy(band));

        // Empty and unfocused it looks exactly like a line edit with the hint as placeholder.
        QLineEdit plain(window.get());
        plain.setStyleSheet(empty->styleSheet());
        plain.setPlaceholderText(empty->placeholderText());
        plain.setGeometry(empty->geometry());
        plain.show();
        EXPECT_EQ(empty_image, plain.grab().toImage());

        // Same size, and the text sits below the hint without being cut off.
        EXPECT_EQ(filled->height(), c.height);
        EXPECT_EQ(filled->sizeHint(), hint_before);
        const QRect text = filled->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        EXPECT_GE(text.top(), band.bottom() - 2);
        EXPECT_LE(text.bottom(), c.height - 1);

        // The hint stays what screens and screen readers see.
        EXPECT_EQ(filled->placeholderText(), "Geben Sie Postleitzahl ein");
        EXPECT_EQ(filled->accessibleName(), "Geben Sie Postleitzahl ein");

        // Cleared again, the field is back to the plain placeholder.
        filled->clear();
        EXPECT_FALSE(filled->floating_label_visible());
        EXPECT_EQ(filled->textMargins().top(), 0);
    }
}

TEST_F(FloatingLabelTest, FocusFloatsTheHintInThePrimaryColourAndHidesThePlaceholder)
{
    int row = 0;
    for (const FieldCase& c : field_cases) {
        SCOPED_TRACE(c.name);
        TextField* field = make(c, row++);
        const QRect below_band(30, c.height / 2 - 3, 250, 6); // where the placeholder's letters are
        ASSERT_GT(ink_in(field->grab().toImage(), below_band).count, 0);

        focus(field);
        ASSERT_TRUE(field->floating_label_visible());
        const QImage focused = field->grab().toImage();
        const Ink label = ink_in(focused, field->floating_label_rect());
        EXPECT_GT(label.teal, 20);
        // Only the small hint, not the placeholder under it as well (the cursor is left of x 30).
        EXPECT_EQ(ink_in(focused, below_band.adjusted(0, 4, 0, 0)).count, 0);

        // Focus leaves an empty field: the placeholder comes back.
        window->setFocus();
        TELVA_TRY_VERIFY(!field->hasFocus());
        EXPECT_FALSE(field->floating_label_visible());
        EXPECT_GT(ink_in(field->grab().toImage(), below_band).count, 0);
    }
}

TEST_F(FloatingLabelTest, AFieldWithoutHintHasNoLabel)
{
    auto* field = new TextField({}, window.get());
    field->show();
    field->setText("abc");
    EXPECT_FALSE(field->floating_label_visible());
    EXPECT_EQ(field->textMargins().top(), 0);

    // A hint set later on a filled field floats at once.
    field->set_hint_text("Benutzername eingeben");
    EXPECT_TRUE(field->floating_label_visible());
    EXPECT_GT(field->textMargins().top(), 0);
}

} // namespace
