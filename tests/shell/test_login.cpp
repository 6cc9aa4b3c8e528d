// The login against the stand-in web service: what it sends, what it stores, what it prints and
// shows, and that a failed login leaves "token.txt" and "config.ini" exactly as they were.

#include "login_fixture.h"

#include "core/http_client.h"
#include "core/local8bit.h"
#include "core/webservice.h"
#include "shell/settings_dialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <sys/resource.h>
#include "gui_wait.h"

using namespace logintest;
using namespace std::chrono_literals;

namespace {

const QString refused = "Anmeldung fehlgeschlagen. Bitte überprüfen Sie Ihre Anmeldedaten.";
const QString timed_out = "Netzwerk-Timeout. Bitte überprüfen Sie Ihre Internetverbindung.";
const QString not_json = "Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.";

const std::string standin_answer =
    "{'user': {'id': 1, 'username': 'erika', 'firstname': 'Erika', 'lastname': 'Mustermann', "
    "'telephone': '0761 123456'}}";

fs::perms permissions(const fs::path& p)
{
    return fs::status(p).permissions() & fs::perms::mask;
}

// The port of a server that has stopped: nothing listens there.
int closed_port()
{
    standin::Server gone;
    const int port = gone.start();
    gone.stop();
    return port;
}

// Limits the size of every file this process writes while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

class Login : public AppTest {
public:
    // Sets the value of one key in the stored "config.ini".
    void set_in_config(const std::string& from, const std::string& to)
    {
        std::string text = file("config.ini");
        text.replace(text.find(from), from.size(), to);
        testsupport::write_file(dir / "config.ini", text);
    }

    // Logs in through the button and returns the console lines of the login alone.
    std::vector<std::string> login_with(const QString& user, const QString& pass, bool tick = false)
    {
        type_credentials(user, pass);
        if (remember()->isChecked() != tick)
            QTest::mouseClick(remember(), Qt::LeftButton);
        EXPECT_EQ(remember()->isChecked(), tick);
        if (time_limit) {
            app->login_http_options.connect_limit = *time_limit;
            app->login_http_options.overall_limit = *time_limit;
        }
        testsupport::StreamCapture out;
        if (size_limit) {
            FileSizeLimit limit(*size_limit);
            press_login();
        } else {
            press_login();
        }
        return out.lines();
    }

    std::optional<rlim_t> size_limit;
    std::optional<std::chrono::milliseconds> time_limit;
};

// ---- success

struct SuccessCase {
    const char* name;
    std::function<void(Login&)> arrange; // faults, config changes
    QString user, pass;
    bool tick;
    std::optional<std::string> token;      // the scripted token; none: the stand-in's own
    std::string answer_line;               // the console line of the answer
    std::string user_section;              // "config.ini" from "[USER]" on, afterwards
    bool without_user_section = false;     // the file starts without [USER]
};
void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

class LoginSuccess : public Login, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(LoginSuccess, StoresTokenAndClerkAndShowsTheOverview)
{
    const SuccessCase& c = GetParam();
    if (c.without_user_section)
        write_config("");
    else
        write_config();
    // A token file of an earlier login, readable by others.
    testsupport::write_file(dir / "token.txt", "token-of-yesterday");
    fs::permissions(dir / "token.txt", fs::perms(0644));
    if (c.arrange)
        c.arrange(*this);
    const std::string before = file("config.ini");
    start_app();

    const std::vector<std::string> lines = login_with(c.user, c.pass, c.tick);

    // The token alone, no line end, for the user alone.
    const std::string token = file("token.txt");
    if (c.token) {
        EXPECT_EQ(token, *c.token);
    } else {
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{48}"))) << token;
        // It is the token the service gave: the service accepts it.
        standin::Voucher voucher;
        voucher.uuid = "7d9f0c52-5b7e-4d2a-9c4b-2f6a1e3b8c01";
        server.add_voucher(voucher);
        core::HttpClient client;
        auto lookup = core::webservice::lookup_voucher(client, server.url(), token, "7d9f0c52-5b7e-4d2a-9c4b-2f6a1e3b8c01");
        EXPECT_TRUE(lookup.lookup.has_value());
    }
    EXPECT_EQ(permissions(dir / "token.txt"), fs::perms::owner_read | fs::perms::owner_write);

    // The answer comes first; the screens built after it print their own lines.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.answer_line);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find(token), std::string::npos) << "the token was printed";

    // Everything before [USER] stays as stored; [USER] holds the clerk and the remember choice.
    const std::string after = file("config.ini");
    const std::string kept = c.without_user_section ? before : before.substr(0, before.find("[USER]"));
    EXPECT_EQ(after, kept + platform_lines(c.user_section));

    EXPECT_EQ(screens::shared_sm().current(), "main_screen");
    for (const char* name : {"main_screen", "statistik_screen", "datensatz_screen"})
        EXPECT_TRUE(screens::shared_sm().has_screen(name)) << name;
    EXPECT_EQ(app->main_screen, screens::shared_sm().get_screen("main_screen"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(snackbar_text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginSuccess,
    ::testing::Values(
        SuccessCase{"StandinUserRemembered", nullptr, "erika", "geheim", true, std::nullopt, standin_answer,
                    "[USER]\nremember = True\nusername = erika\nfirstname = Erika\nlastname = Mustermann\n"
                    "telephone = 0761 123456\n\n"},
        SuccessCase{"StandinUserNotRemembered", nullptr, "erika", "geheim", false, std::nullopt, standin_answer,
                    "[USER]\nremember = False\nusername = \nfirstname = Erika\nlastname = Mustermann\n"
                    "telephone = 0761 123456\n\n"},
        SuccessCase{"AnswerWithoutUser",
                    [](Login& t) {
                        t.server.add_fault(standin::Route::Login,
                                           standin::Fault::answer(200, R"({"jwt": "eyJhbGciOi.J9-x_y"})"));
                    },
                    "erika", "egal", true, "eyJhbGciOi.J9-x_y", "{}",
                    "[USER]\nremember = True\nusername = erika\nfirstname = \nlastname = \ntelephone = \n\n"},
        SuccessCase{"UserWithMissingNullAndPercentMembers",
                    [](Login& t) {
                        t.server.add_fault(standin::Route::Login,
                                           standin::Fault::answer(200, R"({"jwt": "t0k", "user": {"firstname": )"
                                                                       R"("Anna 100%", "telephone": null}, "note": "ok"})"));
                    },
                    "50%user", "x", true, "t0k", "{'user': {'firstname': 'Anna 100%', 'telephone': None}, 'note': 'ok'}",
                    // "%" is stored doubled so that the file reads back the same text.
                    "[USER]\nremember = True\nusername = 50%%user\nfirstname = Anna 100%%\nlastname = \n"
                    "telephone = \n\n"},
        SuccessCase{"ConfigWithoutUserSection", nullptr, "erika", "geheim", true, std::nullopt, standin_answer,
                    "[USER]\nfirstname = Erika\nlastname = Mustermann\ntelephone = 0761 123456\nremember = True\n"
                    "username = erika\n\n",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, RememberedNameReadsBackAtTheNextStart)
{
    write_config();
    server.add_user({"50%user", "pw", std::nullopt, std::nullopt, std::nullopt});
    start_app();
    login_with("50%user", "pw", true);
    ASSERT_EQ(screens::shared_sm().current(), "main_screen");
    app.reset();
    start_app();
    EXPECT_EQ(username()->text(), "50%user");
    EXPECT_TRUE(remember()->isChecked());
}

// An 8-bit code page (here Latin-1, as Windows-1252 would) lacks some letters of a clerk's name:
// the login goes on, each such letter is stored as "?", and one line names each key.
TEST_F(Login, CharactersTheCodePageCannotHoldBecomeQuestionMarksAndTheLoginGoesOn)
{
    core::local8bit::testing::ScopedLatin1CodePage latin1;
    write_config();
    server.add_user({"łukasz", "pw", "Łukasz", "Müller", "☎ 0761"});
    start_app();
    const std::vector<std::string> lines = login_with("łukasz", "pw", true);

    EXPECT_EQ(screens::shared_sm().current(), "main_screen");
    EXPECT_TRUE(snackbar_text().isEmpty());
    const core::IniConfig config = core::IniConfig::read_file("config.ini");
    EXPECT_EQ(config.get("USER", "firstname"), "?ukasz");
    EXPECT_EQ(config.get("USER", "lastname"), "Müller");
    EXPECT_EQ(config.get("USER", "telephone"), "? 0761");
    EXPECT_EQ(config.get("USER", "username"), "?ukasz");
    EXPECT_TRUE(config.getboolean("USER", "remember"));
    for (const auto& [key, count] : std::vector<std::pair<std::string, long>>{
             {"firstname", 1}, {"lastname", 0}, {"telephone", 1}, {"username", 1}}) {
        const std::string named = "Der Wert des Schlüssels \"" + key + "\" im Abschnitt [USER]";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(named); }),
                  count)
            << key;
    }
}

// The request blocks the interface; Enter pressed twice and a click on "Anmelden" meanwhile
// queue up and must not send the login again once it ends.
TEST_F(Login, InputQueuedWhileTheRequestRunsIsDroppedSoOnePressSendsOneRequest)
{
    write_config();
    start_app();
    server.add_fault(standin::Route::Login, standin::Fault::slow(400ms));
    std::thread clerk([&] {
        while (server.request_count(standin::Route::Login) == 0)
            std::this_thread::sleep_for(5ms);
        for (int i = 0; i < 2; ++i) {
            QCoreApplication::postEvent(password(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            QCoreApplication::postEvent(password(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        }
        const QPointF centre = QRectF(screen().login_button->rect()).center();
        QCoreApplication::postEvent(screen().login_button, new QMouseEvent(QEvent::MouseButtonPress, centre, centre,
                                                                           Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(screen().login_button, new QMouseEvent(QEvent::MouseButtonRelease, centre, centre,
                                                                           Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    });
    login_with("erika", "falsch");
    clerk.join();
    QTest::qWait(300); // anything still queued would send a request now

    EXPECT_EQ(server.request_count(standin::Route::Login), 1u);
    EXPECT_EQ(snackbar_text(), refused);
    EXPECT_FALSE(screen().login_button->isDown());
    // The form takes input again at once.
    press_login();
    EXPECT_EQ(server.request_count(standin::Route::Login), 2u);
}

// ---- what is sent

struct SentCase {
    const char* name;
    QString user, pass;
    std::string body; // form-encoded, UTF-8
};
void PrintTo(const SentCase& c, std::ostream* os) { *os << c.name; }

class LoginSends : public Login, public ::testing::WithParamInterface<SentCase> {};

TEST_P(LoginSends, TheFieldTextsUnchanged)
{
    const SentCase& c = GetParam();
    server.add_user({c.user.toStdString(), c.pass.toStdString(), std::nullopt, std::nullopt, std::nullopt});
    write_config();
    start_app();
    login_with(c.user, c.pass);

    // The stand-in accepts only the exact texts.
    EXPECT_EQ(screens::shared_sm().current(), "main_screen");
    const auto requests = server.requests();
    ASSERT_EQ(server.request_count(standin::Route::Login), 1u);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/auth/local");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent.header("Authorization"), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginSends,
                         ::testing::Values(SentCase{"BlanksKept", " erika ", " geh eim ",
                                                    "identifier=+erika+&password=+geh+eim+"},
                                           SentCase{"EmptyTexts", "", "", "identifier=&password="},
                                           SentCase{"SpecialCharacters", "müller&co", "pä%ss=wort+",
                                                    "identifier=m%C3%BCller%26co&password=p%C3%A4%25ss%3Dwort%2B"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures

struct FailureCase {
    const char* name;
    std::function<void(Login&)> arrange;
    // Console lines of the login; "*" at the end of an entry matches any rest of the line.
    std::vector<std::string> lines;
    QString snackbar;
    std::optional<std::string> token_before = std::string("token-of-yesterday");
    QString user = "erika";
    QString pass = "geheim";
    bool tick = true;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

bool line_matches(const std::string& line, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

class LoginFailure : public Login, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailure, ReportsAndLeavesTokenAndConfigUnchanged)
{
    const FailureCase& c = GetParam();
    write_config();
    if (c.token_before) {
        testsupport::write_file(dir / "token.txt", *c.token_before);
        fs::permissions(dir / "token.txt", fs::perms(0600));
    }
    if (c.arrange)
        c.arrange(*this);
    const std::string config_before = file("config.ini");
    start_app();

    const std::vector<std::string> lines = login_with(c.user, c.pass, c.tick);

    ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(line_matches(lines[i], c.lines[i])) << lines[i] << " vs " << c.lines[i];
    EXPECT_EQ(snackbar_text(), c.snackbar);

    EXPECT_EQ(file("config.ini"), config_before);
    if (!c.token_before) {
        // Absent before, absent after; a folder in its place stays a folder.
        EXPECT_FALSE(fs::is_regular_file(dir / "token.txt"));
    } else {
        EXPECT_EQ(file("token.txt"), *c.token_before);
    }

    // The login screen stays, with its texts, and nothing else was created.
    EXPECT_EQ(screens::shared_sm().current(), "login_screen");
    EXPECT_EQ(screens::shared_sm().screen_names(), QStringList{"login_screen"});
    EXPECT_EQ(username()->text(), c.user);
    EXPECT_EQ(password()->text(), c.pass);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

const std::string no_connection = "Keine Verbindung bei der Anmeldung: *";
const std::string bad_answer = "Unerwartete Antwort bei der Anmeldung: *";

void fault(Login& t, standin::Fault f)
{
    t.server.add_fault(standin::Route::Login, std::move(f));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFailure,
    ::testing::Values(
        FailureCase{"Status401",
                    [](Login& t) { fault(t, standin::Fault::answer(401, R"({"error": "Unauthorized"})")); },
                    {"Error: Received status code 401", R"({"error": "Unauthorized"})"}, refused},
        // Refused as any status but 200 is, and the token in it stays off the console.
        FailureCase{"Status201WithToken",
                    [](Login& t) {
                        fault(t, standin::Fault::answer(201, R"({"jwt": "eyJ.geheim", "user": {"firstname": "Erika"}})"));
                    },
                    {"Error: Received status code 201", R"({"jwt":"***","user":{"firstname":"Erika"}})"}, refused},
        // Unusual shapes of an answer: no token reaches the console in any of them.
        FailureCase{"Status500WithTruncatedJsonHoldingAToken",
                    [](Login& t) { fault(t, standin::Fault::answer(500, R"({"jwt": "eyJ.geheim", "user": {"first)")); },
                    {"Error: Received status code 500", R"({"jwt": "***", "user": {"first)"}, refused},
        FailureCase{"Status201WithANestedToken",
                    [](Login& t) {
                        fault(t, standin::Fault::answer(201, R"({"data": {"jwt": "eyJ.geheim", "user": {"id": 1}}})"));
                    },
                    {"Error: Received status code 201", R"({"data":{"jwt":"***","user":{"id":1}}})"}, refused},
        FailureCase{"Status200NotJsonHoldingAToken",
                    [](Login& t) { fault(t, standin::Fault::not_json(R"(<pre>"jwt":"eyJ.geheim"</pre>)")); },
                    {"Failed to decode JSON from response.", R"(<pre>"jwt":"***"</pre>)"}, not_json},
        FailureCase{"WrongPassword", nullptr, {"Error: Received status code 400", "{*"}, refused,
                    std::string("token-of-yesterday"), "erika", "falsch"},
        FailureCase{"Status200NotJson",
                    [](Login& t) { fault(t, standin::Fault::not_json("<html><body>Bad Gateway</body></html>")); },
                    {"Failed to decode JSON from response.", "<html><body>Bad Gateway</body></html>"}, not_json},
        FailureCase{"Timeout",
                    [](Login& t) {
                        fault(t, standin::Fault::slow(5s));
                        t.time_limit = 300ms;
                    },
                    {"Netzwerk-Timeout aufgetreten"}, timed_out, std::nullopt},
        FailureCase{"NoServerListening",
                    [](Login& t) {
                        t.set_in_config(t.server.url(), "http://127.0.0.1:" + std::to_string(closed_port()));
                    },
                    {no_connection}, shell::login_texts::no_connection},
        FailureCase{"HostUnresolvable", [](Login& t) { t.set_in_config(t.server.url(), "http://name.invalid:1"); },
                    {no_connection}, shell::login_texts::no_connection},
        FailureCase{"ProxyUnreachable",
                    [](Login& t) {
                        t.set_in_config("http = \n", "http = http://127.0.0.1:" + std::to_string(closed_port()) + "\n");
                    },
                    {no_connection}, shell::login_texts::no_connection},
        FailureCase{"ConnectionClosedWithoutAnswer",
                    [](Login& t) { fault(t, standin::Fault::close_connection()); }, {no_connection},
                    shell::login_texts::no_connection},
        FailureCase{"JwtNotAText", [](Login& t) { fault(t, standin::Fault::answer(200, R"({"jwt": 42, "user": {}})")); },
                    {bad_answer}, shell::login_texts::bad_answer},
        FailureCase{"JwtMissing", [](Login& t) { fault(t, standin::Fault::missing("jwt")); }, {bad_answer},
                    shell::login_texts::bad_answer},
        FailureCase{"AnswerNotAnObject", [](Login& t) { fault(t, standin::Fault::answer(200, R"(["jwt", "x"])")); },
                    {bad_answer}, shell::login_texts::bad_answer},
        FailureCase{"UserNotAnObject",
                    [](Login& t) { fault(t, standin::Fault::answer(200, R"({"jwt": "t", "user": "erika"})")); },
                    {bad_answer}, shell::login_texts::bad_answer},
        FailureCase{"UserMemberNotAText",
                    [](Login& t) {
                        fault(t, standin::Fault::answer(200, R"({"jwt": "t", "user": {"firstname": 7}})"));
                    },
                    {bad_answer}, shell::login_texts::bad_answer},
        FailureCase{"ConfigUnreadable",
                    [](Login& t) { t.set_in_config("[PROXY]", "[API]\nurl = x\n\n[PROXY]"); }, {"*"},
                    shell::login_texts::config_unreadable},
        // The clerk's names do not fit: the token written just before is taken back (none before).
        FailureCase{"ConfigUnwritableForNames",
                    [](Login& t) { t.size_limit = t.file("config.ini").size(); },
                    {standin_answer, "*"}, shell::login_texts::config_unwritable, std::nullopt},
        // The names fit, the long remembered name does not: the names are taken back too.
        FailureCase{"ConfigUnwritableForRememberedName",
                    [](Login& t) {
                        const std::string name(60, 'e');
                        t.server.add_user({name, "geheim", "Erika", "Mustermann", "0761 123456"});
                        t.size_limit = t.file("config.ini").size() + std::string("Erika" "Mustermann" "0761 123456").size();
                    },
                    {"{'user': {'id': 2, *", "*"}, shell::login_texts::config_unwritable,
                    std::string("token-of-yesterday"), QString(60, 'e')},
        FailureCase{"TokenFileNotWritable", [](Login& t) { fs::create_directory(t.dir / "token.txt"); },
                    {"Die Datei \"token.txt\" konnte nicht geschrieben werden: *"},
                    shell::login_texts::token_unwritable, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Login, SettingsSavedWithTheCogTakeEffectAtTheNextLogin)
{
    write_config();
    set_in_config(server.url(), "http://127.0.0.1:" + std::to_string(closed_port()));
    start_app();

    QTest::mouseClick(screen().settings_button, Qt::LeftButton);
    ASSERT_NE(app->settings_dialog, nullptr);
    TELVA_TRY_VERIFY(app->settings_dialog->isVisible());
    widgets::TextField* url = app->settings_dialog->api_url_field;
    QTest::mouseClick(url, Qt::LeftButton);
    QTest::keyClick(url, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(url, Qt::Key_Backspace);
    QTest::keyClicks(url, QString::fromStdString(server.url()));
    auto* save = app->settings_dialog->findChild<QPushButton*>("save_button");
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    TELVA_TRY_VERIFY(!app->settings_dialog || !app->settings_dialog->isVisible());
    EXPECT_EQ(core::IniConfig::read_file("config.ini").get("API", "url"), server.url());

    // No restart: the login goes to the address just saved.
    login_with("erika", "geheim");
    EXPECT_EQ(server.request_count(standin::Route::Login), 1u);
    EXPECT_EQ(screens::shared_sm().current(), "main_screen");
}

TEST_F(Login, FailedLoginCanBeRepeatedAtOnce)
{
    write_config();
    start_app();
    login_with("erika", "falsch");
    ASSERT_EQ(screens::shared_sm().current(), "login_screen");
    login_with("erika", "geheim");
    EXPECT_EQ(screens::shared_sm().current(), "main_screen");
    EXPECT_EQ(server.request_count(standin::Route::Login), 2u);
}

// ---- a second enter key or click queued during a slow login

struct QueuedCase {
    const char* name;
    std::vector<bool> by_enter_key; // per queued event: the enter key in the password field, else a click
};
void PrintTo(const QueuedCase& c, std::ostream* os) { *os << c.name; }

class LoginQueued : public Login, public ::testing::WithParamInterface<QueuedCase> {};

TEST_P(LoginQueued, LogsInOnceAndReportsNoFailureAfterIt)
{
    write_config();
    start_app();
    type_credentials("erika", "geheim");
    // The login screen stays on screen, with the focus, while it slides out.
    screens::SharedScreenManager::set_animations_enabled(true);
    // A slow first answer; a second request would be refused.
    server.add_fault(standin::Route::Login, standin::Fault::slow(300ms));
    server.add_fault(standin::Route::Login, standin::Fault::answer(401, R"({"error": "Unauthorized"})"));

    QWidget* button = screen().login_button;
    const QPointF centre = QRectF(button->rect()).center();
    for (bool enter_key : GetParam().by_enter_key) {
        if (enter_key) {
            QCoreApplication::postEvent(password(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
            QCoreApplication::postEvent(password(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
        } else {
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(button, new QMouseEvent(type, centre, button->mapToGlobal(centre),
                                                                    Qt::LeftButton, type == QEvent::MouseButtonPress
                                                                        ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton,
                                                                    Qt::NoModifier));
        }
    }
    testsupport::StreamCapture out;
    TELVA_TRY_VERIFY(screens::shared_sm().current() == "main_screen" && !screens::shared_sm().in_transition());
    QCoreApplication::processEvents();
    const std::vector<std::string> lines = out.lines();

    EXPECT_EQ(server.request_count(standin::Route::Login), 1u);
    EXPECT_TRUE(snackbar_text().isEmpty()) << snackbar_text().toStdString();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), standin_answer), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error: Received status code 401"), 0);
    EXPECT_EQ(file("token.txt").size(), 48u);
    EXPECT_NE(file("config.ini").find("firstname = Erika"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginQueued,
                         ::testing::Values(QueuedCase{"TwoEnterKeys", {true, true}},
                                           QueuedCase{"TwoClicks", {false, false}},
                                           QueuedCase{"EnterKeyThenClick", {true, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the enter key

struct EnterCase {
    const char* name;
    bool in_password;
    Qt::Key key;
    bool logs_in;
};
void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }

class LoginEnterKey : public Login, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(LoginEnterKey, LogsInOnlyFromThePasswordField)
{
    const EnterCase& c = GetParam();
    write_config();
    start_app();
    type_credentials("erika", "geheim");
    QTest::keyClick(c.in_password ? static_cast<QWidget*>(password()) : username(), c.key);

    EXPECT_EQ(server.request_count(standin::Route::Login), c.logs_in ? 1u : 0u);
    EXPECT_EQ(screens::shared_sm().current(), c.logs_in ? "main_screen" : "login_screen");
    EXPECT_EQ(has_file("token.txt"), c.logs_in);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginEnterKey,
                         ::testing::Values(EnterCase{"ReturnInPassword", true, Qt::Key_Return, true},
                                           EnterCase{"KeypadEnterInPassword", true, Qt::Key_Enter, true},
                                           EnterCase{"ReturnInUsername", false, Qt::Key_Return, false},
                                           EnterCase{"KeypadEnterInUsername", false, Qt::Key_Enter, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
