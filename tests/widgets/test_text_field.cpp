#include "widget_test_fixture.h"

#include "widgets/text_field.h"

#include <QVBoxLayout>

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
    QTRY_VERIFY(user->hasFocus());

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
