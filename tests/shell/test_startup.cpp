// Start-up of the application and the login screen it shows.

#include "login_fixture.h"

#include "shell/settings_dialog.h"

#include <QAccessible>
#include <QIcon>
#include <QPixmap>
#include "accessible_tree.h"
#include "gui_wait.h"

using namespace logintest;

namespace {

class Startup : public AppTest {};

// Runs in a folder without "config.ini", so the start has to create the file, and the form has no
// stored name to show.
TEST_F(Startup, FirstStartWritesTheDefaultFileAndFocusesAnEmptyUserName)
{
    ASSERT_FALSE(has_file("config.ini"));
    // Capturing has to begin before start_app(), because the entry line and the lines of the
    // checks are printed during the start.
    testsupport::StreamCapture out;
    start_app();
    const std::vector<std::string> lines = out.lines();

    EXPECT_EQ(file("config.ini"), default_config_text(TELVA_DEFAULT_API_URL));
    EXPECT_FALSE(remember()->isChecked());
    EXPECT_TRUE(username()->text().isEmpty());
    EXPECT_EQ(app->window()->focusWidget(), username());
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // check after this one needs the wait. The window's own focusWidget(), checked above, does not
    // depend on activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    EXPECT_EQ(QApplication::focusWidget(), username());

    // The entry line comes before every line of the start-up checks; the id line ends them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Entered LoginScreen");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Entered LoginScreen"), 1);
    EXPECT_EQ(lines.back(), "Verfügbare IDs in root: {}");
    // The default configuration names G:/qrcodes.csv, so this line appears only on a machine where
    // that path does not exist.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Datei G:/qrcodes.csv existiert nicht. Bitte überprüfen Sie den Pfad."),
              lines.end());

    EXPECT_EQ(app->window()->windowTitle(), "Dashboard Telva - Anmeldung");
    EXPECT_TRUE(app->window()->isMaximized());
    EXPECT_EQ(screens::shared_sm().current(), "login_screen");
    EXPECT_EQ(app->sm, &screens::shared_sm());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_FALSE(app->window()->windowIcon().isNull());

    // A second start leaves the file as it is.
    const std::string first = file("config.ini");
    // Ends the first run before the second begins; the application works on the one shared screen
    // manager, which two live instances would have in common.
    app.reset();
    start_app();
    EXPECT_EQ(file("config.ini"), first);
}

// Assistive technology and outside tools find the application as one window, the login form in it.
TEST_F(Startup, TheMainWindowIsAWindowToAssistiveTechnology)
{
    start_app();
    // Qt keeps one accessible interface per object, so the interface found by walking the tree can
    // be compared with this one by pointer.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(app->window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Dashboard Telva - Anmeldung");
    EXPECT_EQ(testsupport::find_accessible(QAccessible::Window, "Dashboard Telva - Anmeldung"), window);
    QAccessibleInterface* button = testsupport::find_accessible(QAccessible::Button, "Anmelden");
    ASSERT_NE(button, nullptr);
    // Ties the accessible button back to the widget, so another button with the same name would
    // not pass.
    EXPECT_EQ(button->object(), screen().login_button);
}

// One [USER] section and the form it must lead to. In the table the focus goes to the password
// exactly when a name is shown: a ticked box without a stored name still leaves it on the user
// name.
struct RememberCase {
    const char* name;
    std::string user_section; // the [USER] lines of "config.ini"
    QString shown_name;
    bool ticked;
    bool focus_on_password;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RememberCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RememberCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because AppTest already brings the test base class; TestWithParam would
// add a second one.
class RememberedName : public AppTest, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(RememberedName, PrefillsTickAndFocusAsStored)
{
    const RememberCase& c = GetParam();
    write_config(c.user_section);
    const std::string before = file("config.ini");
    start_app();

    EXPECT_EQ(username()->text(), c.shown_name);
    EXPECT_EQ(remember()->isChecked(), c.ticked);
    QWidget* expected = c.focus_on_password ? static_cast<QWidget*>(password()) : username();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->window()));
    EXPECT_EQ(QApplication::focusWidget(), expected);
    EXPECT_TRUE(password()->text().isEmpty());
    // Starting reads the file and never rewrites an existing one.
    EXPECT_EQ(file("config.ini"), before);
}

// "True", "yes" and "on" all tick the box, and "%%" in a stored name reads as a single "%". With
// "remember = False" the stored name is ignored. The case names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RememberedName,
    ::testing::Values(
        RememberCase{"RememberedAndStored", "[USER]\nremember = True\nusername = erika\n\n", "erika", true, true},
        RememberCase{"RememberedButEmpty", "[USER]\nremember = True\nusername = \n\n", "", true, false},
        RememberCase{"StoredButNotRemembered", "[USER]\nremember = False\nusername = erika\n\n", "", false, false},
        RememberCase{"RememberWrittenAsYes", "[USER]\nremember = yes\nusername = Müller %% Co\n\n", "Müller % Co",
                     true, true},
        RememberCase{"NoUserSection", "", "", false, false},
        RememberCase{"RememberWithoutUsernameKey", "[USER]\nremember = on\n\n", "", true, false},
        // A word that is no boolean is reported on the console; the form starts empty.
        RememberCase{"RememberNotABoolean", "[USER]\nremember = vielleicht\nusername = erika\n\n", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, LoginScreenWidgetsCarryTheirIdsTextsAndSizes)
{
    write_config();
    start_app();
    shell::LoginScreen& s = screen();

    EXPECT_EQ(s.objectName(), "login_screen");
    EXPECT_EQ(s.findChild<widgets::TextField*>("username_entry"), username());
    EXPECT_EQ(s.findChild<widgets::TextField*>("password_entry"), password());
    EXPECT_EQ(s.findChild<QCheckBox*>("remember_username"), remember());
    EXPECT_EQ(s.findChild<widgets::RaisedButton*>("login_button"), s.login_button);
    EXPECT_EQ(s.findChild<widgets::IconButton*>("settings_button"), s.settings_button);
    // Screen readers and outside test tools name them by their hint, text or icon.
    EXPECT_EQ(username()->accessibleName(), "Benutzername eingeben");
    EXPECT_EQ(password()->accessibleName(), "Passwort eingeben");
    EXPECT_EQ(s.settings_button->accessibleName(), "cog-box");

    EXPECT_EQ(username()->placeholderText(), "Benutzername eingeben");
    EXPECT_EQ(password()->placeholderText(), "Passwort eingeben");
    // The password is masked while typed; the user name is shown as typed.
    EXPECT_EQ(username()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(username()->size(), QSize(300, 30));
    EXPECT_EQ(password()->size(), QSize(300, 30));
    EXPECT_EQ(remember()->size(), QSize(100, 40));
    // The visible caption is a separate label, so the box itself needs this name to be
    // recognisable to a screen reader.
    EXPECT_EQ(remember()->accessibleName(), "Benutzername merken");
    auto* label = s.findChild<QLabel*>("remember_username_label");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Benutzername merken");
    EXPECT_EQ(label->size(), QSize(200, 40));
    EXPECT_EQ(s.login_button->text(), "Anmelden");
    EXPECT_EQ(s.login_button->accessibleName(), "Anmelden");
    EXPECT_EQ(s.settings_button->icon_name(), "cog-box");
    EXPECT_EQ(s.settings_button->icon_size(), 44);

    // The logo is drawn from res/img/logo.png at 200 x 200.
    ASSERT_NE(s.logo, nullptr);
    EXPECT_EQ(s.logo->size(), QSize(200, 200));
    EXPECT_FALSE(s.logo->pixmap().isNull());

    // Top to bottom, centred on one vertical line; the cog in the top right corner.
    const auto centre_x = [&](QWidget* w) { return w->mapTo(&s, w->rect().center()).x(); };
    const auto top = [&](QWidget* w) { return w->mapTo(&s, QPoint(0, 0)).y(); };
    // One pixel of tolerance for integer centres: a 300 pixel field centred on an 800 pixel screen
    // starts at 250, and its rect().center() is 149, which gives 399 against 400.
    EXPECT_NEAR(centre_x(s.logo), s.width() / 2, 1);
    EXPECT_NEAR(centre_x(username()), s.width() / 2, 1);
    EXPECT_NEAR(centre_x(password()), s.width() / 2, 1);
    EXPECT_LT(top(s.logo), top(username()));
    // The height of the user name field plus a gap of 12 pixels, so the tops are 42 apart.
    EXPECT_EQ(top(password()) - top(username()), 30 + 12);
    EXPECT_LT(top(password()), top(remember()));
    EXPECT_LT(top(remember()), top(s.login_button));
    EXPECT_EQ(top(s.settings_button), 0);
    // The point at x = width() lies one past the button's last column, so it equals the screen's
    // width when the button touches the right edge.
    EXPECT_EQ(s.settings_button->mapTo(&s, QPoint(s.settings_button->width(), 0)).x(), s.width());
}

TEST_F(Startup, CogButtonOpensTheSettingsWithTheFileValues)
{
    write_config();
    start_app();
    QTest::mouseClick(screen().settings_button, Qt::LeftButton);
    ASSERT_NE(app->settings_dialog, nullptr);
    TELVA_TRY_VERIFY(app->settings_dialog->isVisible());
    EXPECT_EQ(app->settings_dialog->api_url_field->text().toStdString(), server.url());
}

// Gives both start-up checks something to work on: equal local and released versions, and a
// voucher file with five columns. All of it has to be in place before start_app(), which runs the
// checks.
TEST_F(Startup, RunsReleaseCheckThenMigrationAfterTheLoginScreenIsEntered)
{
    write_config();
    std::string config = file("config.ini");
    const std::string vouchers = (dir / "qrcodes.csv").string();
    // 14 is the length of "G:/qrcodes.csv". If the configuration did not contain that path, find()
    // would return npos and replace() would throw std::out_of_range, so the test cannot go on with
    // the wrong file.
    config.replace(config.find("G:/qrcodes.csv"), 14, vouchers);
    testsupport::write_file(dir / "config.ini", config);
    testsupport::write_file(dir / "qrcodes.csv", "UUID;OwnerUUID;IssueDate;UseDate;Status\na;b;c;d;e\n");
    testsupport::write_file(dir / "version.txt", "1.0.0");
    server.set_release_tag("1.0.0");

    testsupport::StreamCapture out;
    start_app();
    // Compares the whole output, so a successful migration must print nothing; its effect shows
    // only in the voucher file below.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"Entered LoginScreen", "Aktuelle Version: 1.0.0",
                                                     "Update Version: 1.0.0", "Verfügbare IDs in root: {}"}));
    EXPECT_EQ(app->current_version, "1.0.0");
    // Both versions are 1.0.0, so no update is offered.
    EXPECT_EQ(app->update_dialog, nullptr);
    EXPECT_EQ(file("qrcodes.csv"), "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\na;b;c;d;e;\n");
}

} // namespace
