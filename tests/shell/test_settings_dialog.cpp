#include "shell/settings_dialog.h"

#include "core/config.h"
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
    {"https_proxy_field", "HTTPS Proxy", "PROXY", "https", "http://user:p%40ss@proxy:8080"},
    {"path_database_field", "Datenbank Pfad (csv)", "DATABASE", "path_database", "G:/datenbank.csv"},
    {"path_qrcodes_field", "QRCodes Pfad (csv)", "DATABASE", "path_qrcodes", "G:/qrcodes.csv"},
};

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<widgets::Dialog*>(w); d && d->isVisible())
                d->dismiss();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }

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
    std::unique_ptr<QWidget> window;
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
    for (const Case& c : {Case{"api_url_field", "https://x.de/50%", "%"},
                          Case{"https_proxy_field", "http://a%(fehlt)s", "%"},
                          Case{"path_qrcodes_field", "G:/qr\ncodes.csv", "Zeilenumbruch"}}) {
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

TEST_F(SettingsDialogTest, FileThatCannotBeWrittenShowsAnAlertAndKeepsTheDialog)
{
    fs::create_directory("config.ini"); // neither readable nor writable as a file
    ::testing::internal::CaptureStdout();
    auto dialog = open();
    retype(field(dialog, "api_url_field"), "https://neu.example.de");
    click(dialog, "Speichern");
    ::testing::internal::GetCapturedStdout();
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
