#pragma once

// The whole application in a temporary working directory, started as the program starts it,
// against the stand-in web service on 127.0.0.1.

#include "core/config.h"
#include "shell/login_app.h"
#include "shell/login_screen.h"
#include "shell/release_check.h"
#include "screens/sharedscreen.h"
#include "standin/standin.h"
#include "support.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace logintest {

namespace fs = std::filesystem;

// Text with "\n" line ends as the program writes it: every line ended by the platform's line end.
inline std::string platform_lines(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += core::platform_line_end();
        else
            out += c;
    }
    return out;
}

// The default "config.ini" of a first start, with the web service at url.
inline std::string default_config_text(const std::string& url)
{
    return platform_lines("[API]\nurl = " + url
                          + "\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\npath_database = G:/datenbank.csv\n"
                            "path_qrcodes = G:/qrcodes.csv\n\n[WINDOW]\nwidth = 1920\nheight = 1080\nsize_set = True\n\n"
                            "[USER]\nremember = False\nusername = \nfirstname = \nlastname = \ntelephone = \n\n");
}

class AppTest : public ::testing::Test {
public:
    void SetUp() override
    {
        fs::create_directory_symlink(testsupport::source_dir() / "res", dir / "res");
        server.add_user({"erika", "geheim", "Erika", "Mustermann", "0761 123456"});
        server.start();
        // The release check asks the stand-in, which has no release: it prints nothing.
        shell::set_release_server_url(server.url());
        screens::SharedScreenManager::set_animations_enabled(false);
    }

    void TearDown() override
    {
        app.reset();
        screens::SharedScreenManager::set_animations_enabled(true);
        shell::set_release_server_url(TELVA_RELEASE_SERVER_URL);
    }

    // A "config.ini" pointing at the stand-in, with the given [USER] lines (none: no section).
    void write_config(const std::string& user_lines = "[USER]\nremember = False\nusername = \nfirstname = \n"
                                                      "lastname = \ntelephone = \n\n")
    {
        std::string text = default_config_text(server.url());
        text = text.substr(0, text.find("[USER]")) + user_lines;
        testsupport::write_file(dir / "config.ini", text);
    }

    // The program's start: the screen manager's one reading of the file, then the application.
    void start_app()
    {
        screens::sharedscreen::load_config();
        app = std::make_unique<shell::LoginApp>();
        app->login_http_options.connect_limit = std::chrono::milliseconds(2000);
        app->login_http_options.overall_limit = std::chrono::milliseconds(2000);
        app->start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
    }

    shell::LoginScreen& screen() { return *app->login_screen; }
    widgets::TextField* username() { return screen().username_entry; }
    widgets::TextField* password() { return screen().password_entry; }
    QCheckBox* remember() { return screen().remember_checkbox; }

    // Types text key by key; characters without a key of their own come as the key's text.
    static void type_text(QWidget* field, const QString& text)
    {
        for (QChar ch : text) {
            if (ch.unicode() < 0x80)
                QTest::keyClick(field, ch.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }

    // The texts typed into the two fields, as a clerk types them.
    void type_credentials(const QString& user, const QString& pass)
    {
        username()->clear();
        password()->clear();
        type_text(username(), user);
        type_text(password(), pass);
        EXPECT_EQ(username()->text(), user);
        EXPECT_EQ(password()->text(), pass);
    }

    void press_login() { QTest::mouseClick(screen().login_button, Qt::LeftButton); }

    // The snackbar's text, empty when none is shown.
    QString snackbar_text() const
    {
        auto* bar = app->window()->findChild<QLabel*>(QStringLiteral("snackbar"));
        return bar && bar->isVisible() ? bar->text() : QString();
    }

    std::string file(std::string_view name) const { return testsupport::read_file(dir / name); }
    bool has_file(std::string_view name) const { return fs::exists(dir / name); }

    testsupport::TempDir dir;
    testsupport::ScopedWorkingDir cwd{dir.path()};
    standin::Server server;
    std::unique_ptr<shell::LoginApp> app;
};

} // namespace logintest
