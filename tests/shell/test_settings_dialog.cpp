#include "shell/settings_dialog.h"

#include "core/config.h"
#include "core/local8bit.h"
#include "dialog_window_fixture.h"
#include "support.h"
#include "widgets/dialog.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>
#include "gui_wait.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

// Every section of the defaults plus what a real file gathers: a comment, an upper-case key, a
// "%%" in a shown value and in another value, a key the program does not know.
const std::string stored_config = "# von Hand angelegt\n"
                                  "[API]\n"
                                  "URL = https://api.example.de\n"
                                  "\n"
                                  "[PROXY]\n"
                                  "http = \n"
                                  "https = http://user:p%%40ss@proxy:8080\n"
                                  "\n"
                                  "[DATABASE]\n"
                                  "path_database = G:/datenbank.csv\n"
                                  "path_qrcodes = G:/qrcodes.csv\n"
                                  "\n"
                                  "[WINDOW]\n"
                                  "width = 1920\n"
                                  "height = 1080\n"
                                  "size_set = True\n"
                                  "\n"
                                  "[USER]\n"
                                  "remember = True\n"
                                  "username = erika\n"
                                  "rabatt = 50%%\n"
                                  "\n"
                                  "[EXTRA]\n"
                                  "eigen = wert\n";

struct FieldCase {
    const char* name;
    const char* hint;
    const char* section;
    const char* key;
    const char* shown;
};

const FieldCase fields[] = {
    {"api_url_field", "API URL", "API", "url", "https://api.example.de"},
    {"http_proxy_field", "HTTP Proxy", "PROXY", "http", ""},
    {"https_proxy_field", "HTTPS Proxy", "PROXY", "https", "http://user:p%40ss@proxy:8080"}, // as read
    {"path_database_field", "Datenbank Pfad (csv)", "DATABASE", "path_database", "G:/datenbank.csv"},
    {"path_qrcodes_field", "QRCodes Pfad (csv)", "DATABASE", "path_qrcodes", "G:/qrcodes.csv"},
};

class SettingsDialogTest : public ::testing::Test, protected shelltest::DialogWindow {
protected:
    void SetUp() override { show_window(); }
    void TearDown() override { close_window(); }

    QPointer<shell::SettingsDialog> open()
    {
        QPointer<shell::SettingsDialog> dialog = shell::open_settings_popup(window.get(), [this] { ++reloads; });
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }

    static widgets::TextField* field(shell::SettingsDialog* dialog, const char* name)
    {
        auto* f = dialog->findChild<widgets::TextField*>(name);
        EXPECT_TRUE(f) << name;
        return f;
    }

    static void click(shell::SettingsDialog* dialog, const QString& text)
    {
        for (QPushButton* b : dialog->buttons())
            if (b->text() == text)
                return QTest::mouseClick(b, Qt::LeftButton);
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    // Replaces a field's text the way a user does: select all, type.
    static void retype(widgets::TextField* f, const QString& text)
    {
        QTest::mouseClick(f, Qt::LeftButton);
        QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    }

    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // What writing the stored file's parsed content gives: the expected file after an unchanged save.
    static std::string regenerated(const std::string& text)
    {
        return core::IniConfig::parse(text).to_text(core::platform_line_end());
    }

    TempDir dir;
    ScopedWorkingDir cwd{dir.path()};
    int reloads = 0;
};

TEST_F(SettingsDialogTest, ShowsTheFiveSettingsWithTheirHints)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    EXPECT_EQ(dialog->title(), "Einstellungen");
    for (const FieldCase& c : fields) {
        widgets::TextField* f = field(dialog, c.name);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->placeholderText(), QString::fromUtf8(c.hint)) << c.name;
        EXPECT_EQ(f->text(), QString::fromUtf8(c.shown)) << c.name;
        EXPECT_EQ(f->height(), 40) << c.name;
    }
    // In the order of the table, top to bottom.
    for (std::size_t i = 1; i < std::size(fields); ++i)
        EXPECT_LT(field(dialog, fields[i - 1].name)->y(), field(dialog, fields[i].name)->y());
    const auto buttons = dialog->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), "Abbrechen");
    EXPECT_EQ(buttons[1]->text(), "Speichern");
    EXPECT_EQ(dialog->card()->width(), 450);
}

TEST_F(SettingsDialogTest, KeepsItsWidthWhenTheWindowMovesOrResizes)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    ASSERT_EQ(dialog->card()->width(), 450);
    window->move(window->pos() + QPoint(40, 30));
    TELVA_TRY_COMPARE(dialog->pos(), window->mapToGlobal(QPoint()));
    EXPECT_EQ(dialog->card()->width(), 450) << "after a move";
    for (int width : {1400, 700}) {
        window->resize(width, 700);
        TELVA_TRY_COMPARE(dialog->width(), width);
        EXPECT_EQ(dialog->card()->width(), 450) << "window " << width;
        EXPECT_EQ(dialog->card()->x(), (width - 450) / 2);
    }
}

// The first button of the dialog is "Abbrechen": Enter must not press it and lose the input.
TEST_F(SettingsDialogTest, EnterInAFieldKeepsTheDialogAndTheFile)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    for (const FieldCase& c : fields) {
        widgets::TextField* f = field(dialog, c.name);
        retype(f, "getippt");
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(f, key);
        settle();
        ASSERT_FALSE(dialog.isNull()) << c.name;
        EXPECT_TRUE(dialog->isVisible()) << c.name;
        EXPECT_EQ(f->text(), "getippt") << c.name;
    }
    EXPECT_EQ(read_file("config.ini"), stored_config);
    EXPECT_EQ(reloads, 0);
}

// Saving after a failed read would write the five fields alone and wipe every other setting.
TEST_F(SettingsDialogTest, FileThatCannotBeReadIsNamedAndNotOverwritten)
{
    struct Case {
        const char* what;
        std::optional<std::string> content; // nullopt: "config.ini" is a folder
        const char* reason_part;
    };
    const std::string duplicated = stored_config + "\n[API]\nurl = https://zweite.example.de\n";
    const std::string duplicated_key = "[API]\nurl = https://a.example.de\nurl = https://b.example.de\n\n[USER]\nusername = erika\n";
    for (const Case& c : {Case{"duplicated section", duplicated, "mehrfach"},
                          Case{"duplicated key", duplicated_key, "mehrfach"},
                          Case{"a folder", std::nullopt, "kann nicht gelesen"}}) {
        fs::remove_all("config.ini");
        if (c.content)
            write_file("config.ini", *c.content);
        else
            fs::create_directory("config.ini");
        testsupport::StreamCapture capture;
        auto dialog = open();
        const std::string out = capture.stop();
        EXPECT_NE(out.find("config.ini"), std::string::npos) << c.what << ": " << out;

        auto* error = dialog->findChild<QLabel*>("settings_error");
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isVisible()) << c.what;
        EXPECT_NE(error->text().indexOf("config.ini"), -1) << error->text().toStdString();
        EXPECT_NE(error->text().indexOf(QString::fromUtf8(c.reason_part)), -1) << error->text().toStdString();
        EXPECT_NE(error->text().indexOf("erst gespeichert werden"), -1) << error->text().toStdString();
        auto* save = dialog->findChild<QPushButton*>("save_button");
        ASSERT_TRUE(save);
        EXPECT_FALSE(save->isEnabled()) << c.what;

        retype(field(dialog, "api_url_field"), "https://neu.example.de");
        click(dialog, "Speichern");
        dialog->save_settings(); // not even when called directly
        settle();
        ASSERT_FALSE(dialog.isNull()) << c.what;
        EXPECT_TRUE(dialog->isVisible()) << c.what;
        EXPECT_EQ(reloads, 0);
        if (c.content)
            EXPECT_EQ(read_file("config.ini"), *c.content) << c.what;
        else
            EXPECT_TRUE(fs::is_directory("config.ini"));
        click(dialog, "Abbrechen");
        settle();
        EXPECT_TRUE(dialog.isNull());
    }
}

// No file is no failure: the dialog opens empty and saving writes the five settings.
TEST_F(SettingsDialogTest, MissingFileOpensEmptyAndSavingWritesTheFiveSettings)
{
    auto dialog = open();
    for (const FieldCase& c : fields)
        EXPECT_EQ(field(dialog, c.name)->text(), "") << c.name;
    EXPECT_FALSE(dialog->findChild<QLabel*>("settings_error")->isVisible());
    retype(field(dialog, "api_url_field"), "https://api.example.de");
    retype(field(dialog, "path_qrcodes_field"), "Q:/qr.csv");
    click(dialog, "Speichern");
    settle();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(reloads, 1);
    const std::string eol(core::platform_line_end());
    EXPECT_EQ(read_file("config.ini"), "[API]" + eol + "url = https://api.example.de" + eol + eol + "[PROXY]" + eol
                                           + "http = " + eol + "https = " + eol + eol + "[DATABASE]" + eol
                                           + "path_database = " + eol + "path_qrcodes = Q:/qr.csv" + eol + eol);
}

TEST_F(SettingsDialogTest, SavingWithoutTypingKeepsEverySectionKeyAndValue)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    click(dialog, "Speichern");
    settle();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(reloads, 1);
    // Regenerated from what was read: the comment is gone, keys are lower case, "%%" stays.
    EXPECT_EQ(read_file("config.ini"), regenerated(stored_config));
    const auto saved = core::IniConfig::read_file("config.ini");
    EXPECT_EQ(saved.get("PROXY", "https"), "http://user:p%40ss@proxy:8080");
    EXPECT_EQ(saved.get("USER", "rabatt"), "50%");
    EXPECT_EQ(saved.sections(), (std::vector<std::string>{"API", "PROXY", "DATABASE", "WINDOW", "USER", "EXTRA"}));
}

TEST_F(SettingsDialogTest, TypedAndEmptiedValuesAreStoredAsTyped)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    retype(field(dialog, "api_url_field"), "");
    retype(field(dialog, "path_qrcodes_field"), " X:/neu qr.csv");
    retype(field(dialog, "http_proxy_field"), "http://proxy:3128");
    click(dialog, "Speichern");
    settle();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(reloads, 1);

    std::string expected = regenerated(stored_config);
    const std::string eol(core::platform_line_end());
    const auto replace = [&](const std::string& from, const std::string& to) {
        const auto at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace("url = https://api.example.de" + eol, "url = " + eol); // the key stays, empty
    replace("http = " + eol, "http = http://proxy:3128" + eol);
    replace("path_qrcodes = G:/qrcodes.csv", "path_qrcodes =  X:/neu qr.csv");
    EXPECT_EQ(read_file("config.ini"), expected);
}

TEST_F(SettingsDialogTest, CancelLeavesTheFileUntouched)
{
    write_file("config.ini", stored_config);
    for (bool outside : {false, true}) {
        auto dialog = open();
        retype(field(dialog, "api_url_field"), "http://anders");
        if (outside) {
            ASSERT_FALSE(dialog->card()->geometry().contains(QPoint(5, 5)));
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        } else {
            click(dialog, "Abbrechen");
        }
        settle();
        EXPECT_TRUE(dialog.isNull());
        EXPECT_EQ(read_file("config.ini"), stored_config);
        EXPECT_EQ(reloads, 0);
    }
}

TEST_F(SettingsDialogTest, EveryOpeningShowsTheFileAsItIsThen)
{
    write_file("config.ini", stored_config);
    auto first = open();
    retype(field(first, "path_database_field"), "X:/register.csv");
    click(first, "Speichern");
    settle();
    ASSERT_TRUE(first.isNull());

    auto second = open();
    EXPECT_EQ(field(second, "path_database_field")->text(), "X:/register.csv");
    EXPECT_EQ(field(second, "api_url_field")->text(), "https://api.example.de");
}

TEST_F(SettingsDialogTest, MissingKeysOpenEmptyAndAreWrittenOnSave)
{
    write_file("config.ini", "[API]\nurl = https://api.example.de\n\n[DATABASE]\npath_qrcodes = q.csv\n");
    auto dialog = open();
    EXPECT_EQ(field(dialog, "http_proxy_field")->text(), "");
    EXPECT_EQ(field(dialog, "path_database_field")->text(), "");
    retype(field(dialog, "path_database_field"), "d.csv");
    click(dialog, "Speichern");
    settle();
    EXPECT_TRUE(dialog.isNull());
    const auto saved = core::IniConfig::read_file("config.ini");
    EXPECT_EQ(saved.get("DATABASE", "path_database"), "d.csv");
    EXPECT_EQ(saved.get("DATABASE", "path_qrcodes"), "q.csv");
    EXPECT_EQ(saved.get("PROXY", "http"), "");
    EXPECT_EQ(saved.get("PROXY", "https"), "");
}

TEST_F(SettingsDialogTest, ValueTheFileCannotHoldIsRefusedInTheDialog)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    auto* error = dialog->findChild<QLabel*>("settings_error");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isVisible());

    struct Case {
        const char* field;
        QString text;
        const char* message_part;
    };
    // An 8-bit code page (here Latin-1, as Windows-1252 would) lacks "Ł".
    core::local8bit::testing::ScopedLatin1CodePage latin1;
    for (const Case& c : {Case{"path_qrcodes_field", "G:/qr\ncodes.csv", "Zeilenumbruch"},
                          Case{"path_database_field", "G:/Łódź.csv", "nicht gespeichert werden können"}}) {
        widgets::TextField* f = field(dialog, c.field);
        retype(f, "");
        f->insert(c.text); // a line break only arrives by pasting
        click(dialog, "Speichern");
        ASSERT_FALSE(dialog.isNull()) << c.field;
        EXPECT_TRUE(dialog->isVisible()) << c.field;
        EXPECT_TRUE(error->isVisible()) << c.field;
        EXPECT_NE(error->text().indexOf(QString::fromUtf8(c.message_part)), -1) << error->text().toStdString();
        EXPECT_NE(error->text().indexOf(f->placeholderText()), -1) << error->text().toStdString();
        EXPECT_EQ(read_file("config.ini"), stored_config);
        EXPECT_EQ(reloads, 0);
        retype(f, "ok");
    }
    // Mended, the same dialog saves.
    click(dialog, "Speichern");
    settle();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(core::IniConfig::read_file("config.ini").get("DATABASE", "path_qrcodes"), "ok");
}

// A field shows a value as the application reads it, and what is typed reads back as typed: the
// file's escape of "%" is no concern of the clerk. A stored value that no reader could interpolate
// is shown as it stands and, saved, reads back as shown.
TEST_F(SettingsDialogTest, PercentSignsAreShownAsReadAndStoredSoThatTheyReadBackAsTyped)
{
    std::string with_stray = stored_config;
    with_stray.replace(with_stray.find("path_database = G:/datenbank.csv"), 32, "path_database = G:/100%.csv");
    write_file("config.ini", with_stray);
    auto dialog = open();
    EXPECT_EQ(field(dialog, "https_proxy_field")->text(), "http://user:p%40ss@proxy:8080");
    EXPECT_EQ(field(dialog, "path_database_field")->text(), "G:/100%.csv");

    retype(field(dialog, "api_url_field"), "https://x.de/50%");
    retype(field(dialog, "http_proxy_field"), "http://a%(fehlt)s");
    click(dialog, "Speichern");
    settle();
    ASSERT_TRUE(dialog.isNull());
    EXPECT_EQ(reloads, 1);
    const auto saved = core::IniConfig::read_file("config.ini");
    for (const auto& [section, key, raw, read] : std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
             {"API", "url", "https://x.de/50%%", "https://x.de/50%"},
             {"PROXY", "http", "http://a%%(fehlt)s", "http://a%(fehlt)s"},
             {"PROXY", "https", "http://user:p%%40ss@proxy:8080", "http://user:p%40ss@proxy:8080"},
             {"DATABASE", "path_database", "G:/100%%.csv", "G:/100%.csv"},
             {"USER", "rabatt", "50%%", "50%"}}) {
        EXPECT_EQ(saved.get_raw(section, key), raw) << key;
        EXPECT_EQ(saved.get(section, key), read) << key;
    }

    // Opened again, the fields show exactly what was typed.
    auto again = open();
    EXPECT_EQ(field(again, "api_url_field")->text(), "https://x.de/50%");
    EXPECT_EQ(field(again, "http_proxy_field")->text(), "http://a%(fehlt)s");
    EXPECT_EQ(field(again, "path_database_field")->text(), "G:/100%.csv");
}

TEST_F(SettingsDialogTest, FileThatCannotBeWrittenShowsAnAlertAndKeepsTheDialog)
{
    write_file("config.ini", stored_config);
    auto dialog = open();
    // Read at opening; by the save a folder stands in its place, which no file can replace.
    fs::remove("config.ini");
    fs::create_directory("config.ini");
    testsupport::StreamCapture capture;
    retype(field(dialog, "api_url_field"), "https://neu.example.de");
    click(dialog, "Speichern");
    capture.stop();
    settle();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(reloads, 0);

    widgets::Dialog* alert = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<widgets::Dialog*>(w); d && d->isVisible() && d->objectName() == "settings_failed_dialog")
            alert = d;
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Speichern fehlgeschlagen");
    EXPECT_NE(alert->text().indexOf("config.ini"), -1);
    EXPECT_TRUE(fs::is_directory("config.ini"));
    // The typed value is still there for another try.
    EXPECT_EQ(field(dialog, "api_url_field")->text(), "https://neu.example.de");
}

} // namespace
