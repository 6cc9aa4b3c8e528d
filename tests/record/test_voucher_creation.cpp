// Voucher creation without a window: the dialog's checks, the registration at the stand-in web
// service with its exact request and console lines, and the append of the new row.

#include "actions_fixture.h"

#include "core/file_lock.h"
#include "core/webservice.h"
#include "record/voucher_creation.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace actionstest;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// The pattern accepts lower-case hex only, with version digit 4 and a variant digit of 8, 9, a or
// b. It carries no anchors, so it has to be used with regex_match, which compares the whole
// string.
const std::regex uuid4_form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class VoucherCreationTest : public ::testing::Test, public Actions {
protected:
    // Runs before each test, so none sees rows that another one appended. Each expectation about
    // the file can therefore start from `existing`.
    void SetUp() override { write_file(path, existing); }

    // One creation; its console lines go to `lines`.
    record::Creation create(const record::CreationOptions& options = {true, false, {}},
                            const std::optional<std::string>& for_owner = owner)
    {
        // console_lines returns only the captured lines, so the creation's result leaves the
        // lambda through this variable. Each call replaces `lines`, so they have to be checked
        // before the next creation.
        record::Creation c;
        lines = console_lines([&] { c = record::create_voucher(for_owner, options); });
        return c;
    }

    std::vector<std::string> lines;

    // The row ends in a bare \n while appended rows end in \r\n. Comparing the whole file thus
    // also shows that an append leaves the older line endings as they were.
    const std::string existing = header + "\n" + row("0b5c2a6e-2f0e-4c1e-9a57-3f7f5b9d1a01", placeholder, "gültig") + "\n";
};

// Takes each choice through the same steps as a creation: the check first, then the options built
// from it, then the picker text derived from those options.
TEST(CreationChoice, ChecksInTheirOrderAndPassesTheNameTrimmed)
{
    struct Case {
        const char* name;
        bool option1, option2;
        std::string name_text;
        std::optional<std::string> message;
        std::string picker;
    };
    // The first case has a name but no option, so a typed name alone does not count as a choice.
    // Blanks and tabs count as no name: " \t " gets the same message as "".
    const Case cases[] = {
        {"no option", false, false, "Hans", "Bitte wählen Sie eine Option aus.", ""},
        {"alternative without a name", false, true, "", "Bitte geben Sie den Namen des alternativen Abholers ein.", ""},
        {"alternative, blanks only", false, true, " \t ", "Bitte geben Sie den Namen des alternativen Abholers ein.", ""},
        {"alternative, blanks around", false, true, "  Erika Muster ", std::nullopt, "Erika Muster"},
        {"the resident, a name typed before", true, false, "Hans", std::nullopt, "Anwohner persönlich"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record::check_creation_choice(c.option1, c.option2, c.name_text), c.message);
        // A rejected choice ends here, since options are built only from input that passed the
        // check.
        if (c.message)
            continue;
        const record::CreationOptions options = record::creation_options(c.option1, c.option2, c.name_text);
        EXPECT_EQ(options.option1_selected, c.option1);
        EXPECT_EQ(options.option2_selected, c.option2);
        // With the resident selected, the typed "Hans" is dropped and the field stays empty.
        // picker_of then supplies the fixed text "Anwohner persönlich".
        EXPECT_EQ(options.alternative_picker_name, c.option2 ? c.picker : "");
        EXPECT_EQ(record::picker_of(options), c.picker);
    }
}

TEST_F(VoucherCreationTest, RegistersTheNewVoucherAndAppendsItsRowForEitherPicker)
{
    // The second name contains the file's separator. " Müller; Hans " is trimmed to "Müller; Hans"
    // and stored in double quotes, so its semicolon does not start a seventh field.
    const std::vector<std::pair<record::CreationOptions, std::string>> cases = {
        {{true, false, {}}, "Anwohner persönlich"},
        {record::creation_options(false, true, " Müller; Hans "), "\"Müller; Hans\""},
    };
    // Grows with each round, so the second comparison also shows that the first appended row is
    // still there unchanged.
    std::string expected = existing;
    for (const auto& [options, stored_picker] : cases) {
        SCOPED_TRACE(stored_picker);
        // Drops the requests of the round before, so that the count of exactly one below holds for
        // this creation alone.
        server.clear_record();
        const record::Creation c = create(options);
        // The message is evaluated only when the assertion fails, which is exactly when there is
        // an alert to dereference.
        ASSERT_FALSE(c.alert) << *c.alert;
        ASSERT_TRUE(c.row);
        const voucher_file::Row& r = *c.row;
        // Has to stop the test on a wrong size, because the fields are read by index from here on.
        ASSERT_EQ(r.size(), 6u);
        EXPECT_TRUE(std::regex_match(r[0], uuid4_form)) << r[0];
        EXPECT_EQ(r[1], owner);
        // The creation time in the row is the one the service recorded, not one taken from the
        // local clock.
        EXPECT_EQ(r[2], server.voucher(r[0])->created_at);
        EXPECT_EQ(r[3], "kein Aktualisierungsdatum");
        EXPECT_EQ(r[4], "gültig");
        // The path stays relative, so the append further down reaches `path` only while the
        // working directory is the test's own.
        EXPECT_EQ(c.voucher_file, fs::path("qrcodes.csv"));

        // Exactly this request reached the service.
        const auto sent = server.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].path, "/api/qr-codes");
        EXPECT_EQ(sent[0].body, "{\"data\": {\"QRCode\": \"" + r[0] + "\", \"Status\": \"g\\u00fcltig\"}}");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_EQ(server.voucher(r[0])->status, "gültig");

        // The answer's body as the service sends it for this voucher, shown as a byte-string literal.
        std::string literal;
        {
            core::HttpClient client;
            literal = client.get(server.url() + "/api/qr-codes/find-by-qrcode/" + r[0], {core::bearer(token)}).response.body;
        }
        // Without a match the replace below would get npos as its position and throw.
        ASSERT_NE(literal.find("gültig"), std::string::npos);
        // In UTF-8 the ü is the two bytes c3 bc, which the console line spells out as \xc3\xbc.
        // The length is taken from a std::string because it has to count bytes: 7 for "gültig",
        // not 6.
        literal.replace(literal.find("gültig"), std::string("gültig").size(), "g\\xc3\\xbcltig");
        EXPECT_EQ(lines, (std::vector<std::string>{"Erfolgreich an die API gesendet.", "Erfolgreich: b'" + literal + "'",
                                                          "CreatedAt: " + r[2]}));

        // An empty result means the row was written. The creation itself only registers the
        // voucher, and the file changes with this call.
        EXPECT_FALSE(record::store_voucher(c.voucher_file, r));
        expected += r[0] + ";" + owner + ";" + r[2] + ";kein Aktualisierungsdatum;gültig;" + stored_picker + "\r\n";
        EXPECT_EQ(read_file(path), expected);
    }
}

// Each case breaks one thing, then checks the alert, the console lines and how many registrations
// reached the service. Whatever the cause, there is no row and the file keeps its bytes.
TEST_F(VoucherCreationTest, EveryOtherOutcomeWritesNothingAndSaysWhy)
{
    const std::string unauthorised =
        R"({"data":null,"error":{"status":401,"name":"UnauthorizedError","message":"Missing or invalid credentials","details":{}}})";
    const std::string forbidden =
        R"({"data":null,"error":{"status":403,"name":"ForbiddenError","message":"Forbidden","details":{}}})";
    const std::string sent = "Erfolgreich an die API gesendet.";
    const std::string owner_line = "Fehler: OwnerUUID ist ungültig oder fehlt.";
    const std::string not_recorded = "Der QR-Code wurde beim Webdienst angemeldet, aber nicht in der Datei gespeichert: ";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::optional<std::string> owner_uuid;
        std::vector<std::string> lines; // exactly; with `prefix` the last one only by its start
        std::string alert;              // exactly; with `prefix` only by its start
        // Tells how far the creation got: 0 when it ended before a request reached the service, 1
        // when the service received it and the answer was the problem.
        std::size_t requests;
        bool prefix = false;
        std::optional<std::string> authorization = {}; // what the service read from the request
    };
    // Bodies are shown as byte-string literals: kaputt: 'ü' with a line feed contains single
    // quotes, so the literal switches to double quotes, and ü and the line feed become \xc3\xbc
    // and \n. After a 200 the voucher counts as registered, so those alerts say that only the file
    // lacks it. `prefix` serves texts whose end varies, such as the url. The owner must have 36
    // characters; 35 and 37 are both refused before anything is sent.
    const std::vector<Case> cases = {
        {"401 with an empty body", [&] { server.add_fault(standin::Route::Register, standin::Fault::answer(401, "")); },
         owner, {"Fehler: b''"}, "Fehler beim Senden an die API: b''", 1},
        {"a token the service did not issue", [&] { write_file(dir / "token.txt", "abgelaufen\r\n"); }, owner,
         {"Fehler: b'" + unauthorised + "'"}, "Fehler beim Senden an die API: b'" + unauthorised + "'", 1},
        {"an empty token.txt goes out as it is", [&] { write_file(dir / "token.txt", " \n"); }, owner,
         {"Fehler: b'" + forbidden + "'"}, "Fehler beim Senden an die API: b'" + forbidden + "'", 1, false,
         "Bearer"}, // "Bearer " on the wire; a server drops the blank at the end of a header value
        {"an error body with a quote and an umlaut",
         [&] { server.add_fault(standin::Route::Register, standin::Fault::answer(500, "kaputt: 'ü'\n", "text/plain")); },
         owner, {R"(Fehler: b"kaputt: '\xc3\xbc'\n")"}, R"(Fehler beim Senden an die API: b"kaputt: '\xc3\xbc'\n")", 1},
        {"200 without createdAt",
         [&] { server.add_fault(standin::Route::Register, standin::Fault::missing("data.attributes.createdAt")); }, owner,
         {sent, "Erfolgreich: b'"}, not_recorded + "In der Antwort fehlt data.attributes.createdAt (url: ", 1, true},
        {"200 that is no JSON", [&] { server.add_fault(standin::Route::Register, standin::Fault::not_json("<html/>")); },
         owner, {sent, "Erfolgreich: b'<html/>'"}, not_recorded + "Die Antwort ist kein JSON (url: ", 1, true},
        {"200 whose data is no object",
         [&] { server.add_fault(standin::Route::Register, standin::Fault::answer(200, R"({"data": [1]})")); }, owner,
         {sent, R"(Erfolgreich: b'{"data": [1]}')"}, not_recorded + "In der Antwort ist data kein Objekt (url: ", 1, true},
        {"no answer at all", [&] { server.stop(); }, owner, {"Fehler: "}, "Fehler beim Senden an die API: ", 0, true},
        {"no token.txt", [&] { fs::remove(dir / "token.txt"); }, owner, {},
         "Der QR-Code wurde nicht erstellt: Die Datei \"token.txt\" wurde nicht gefunden.", 0},
        {"a configuration without [API]",
         [&] { write_file(dir / "config.ini", "[DATABASE]\npath_qrcodes = qrcodes.csv\n"); }, owner, {},
         "Der QR-Code wurde nicht erstellt: ", 0, true},
        {"no resident handed over", [] {}, std::nullopt, {owner_line}, "OwnerUUID ist ungültig oder fehlt.", 0},
        {"an empty owner", [] {}, "", {owner_line}, "OwnerUUID ist ungültig oder fehlt.", 0},
        {"an owner of 35 characters", [] {}, owner.substr(1), {owner_line}, "OwnerUUID ist ungültig oder fehlt.", 0},
        {"an owner of 37 characters", [] {}, owner + "0", {owner_line}, "OwnerUUID ist ungültig oder fehlt.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.start(); // again after the case that stopped it
        server.clear_record();
        server.clear_faults();
        // Written after the start because it needs the running server's url. It also restores the
        // configuration a case before may have replaced.
        write_config(server.url());
        write_file(dir / "token.txt", token);
        // Comes after all the resets, which would otherwise undo the fault, token or configuration
        // it sets up.
        c.prepare();

        const record::Creation result = create({true, false, {}}, c.owner_uuid);
        EXPECT_FALSE(result.row);
        ASSERT_TRUE(result.alert);
        if (c.prefix) {
            EXPECT_TRUE(result.alert->starts_with(c.alert)) << *result.alert;
            // Equal sizes make the indexing below valid, and also the back() of the expected lines
            // once `lines` is known not to be empty.
            ASSERT_EQ(lines.size(), c.lines.size());
            // Written as i + 1 < size because size() - 1 would wrap around for an empty list,
            // which the case without [API] produces.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_EQ(lines[i], c.lines[i]);
            if (!lines.empty()) {
                EXPECT_TRUE(lines.back().starts_with(c.lines.back())) << lines.back();
            }
        } else {
            EXPECT_EQ(*result.alert, c.alert);
            EXPECT_EQ(lines, c.lines);
        }
        EXPECT_EQ(server.request_count(standin::Route::Register), c.requests);
        if (c.authorization) {
            ASSERT_FALSE(server.requests().empty());
            EXPECT_EQ(server.requests().back().header("Authorization"), *c.authorization);
        }
        // Compared with the initial content in every round, since no case may add anything.
        EXPECT_EQ(read_file(path), existing);
    }
}

// Holds the lock elsewhere, starts the append on a second thread and checks that it finishes only
// after the release.
TEST_F(VoucherCreationTest, TheAppendWaitsForAnotherWorkstationsLock)
{
    const record::Creation c = create();
    ASSERT_TRUE(c.row);
    testsupport::LockHolder holder(path, {.scramble = true});
    // The append may start only once the lock is really held; otherwise it could get in first and
    // the test would prove nothing.
    ASSERT_TRUE(holder.wait_locked());
    // The async policy is needed: a deferred call would not start until get(), and wait_for would
    // report deferred instead of timeout.
    auto appended = std::async(std::launch::async, [&] { return record::store_voucher(c.voucher_file, *c.row); });
    EXPECT_EQ(appended.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "the append did not wait";
    holder.release();
    // Waits for the append to end, so the file is complete when it is read next.
    EXPECT_FALSE(appended.get());
    EXPECT_EQ(read_file(path), existing + (*c.row)[0] + ";" + owner + ";" + (*c.row)[2]
                                   + ";kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n");
}

// A failed lock leaves store_voucher as an exception, not as an alert text, and the caller can try
// again with the row it still holds.
TEST_F(VoucherCreationTest, AFailedLockWritesNothingAndTheRetryAppendsTheSameRowOnce)
{
    const record::Creation c = create();
    ASSERT_TRUE(c.row);
    {
        // Stands in for the lock attempt and fails it. The hook lasts only to the end of this
        // block, so the retry below locks normally.
        core::testing::ScopedLockHook hook(
            [](const fs::path&, core::LockKind) { throw core::LockException("Sperren fehlgeschlagen"); });
        EXPECT_THROW(record::store_voucher(c.voucher_file, *c.row), core::LockException);
        EXPECT_EQ(read_file(path), existing);
    }
    // Repeats only the append with the same row, so the voucher is not registered a second time
    // under a new id.
    EXPECT_FALSE(record::store_voucher(c.voucher_file, *c.row));
    const auto rows = voucher_file::read_statistics_rows(path);
    // One row from the setup and one from the retry; a partial or doubled write would change the
    // count.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.back(), *c.row);
}

TEST_F(VoucherCreationTest, AVoucherFileThatCannotBeWrittenIsReportedAndNotCreated)
{
    const record::Creation c = create();
    ASSERT_TRUE(c.row);
    // Two ways to be unwritable: a file in a directory that does not exist, and a path that is
    // itself a directory.
    for (const fs::path& target : {dir / "fehlt" / "qrcodes.csv", dir.path()}) {
        SCOPED_TRACE(target.string());
        const std::optional<std::string> alert = record::store_voucher(target, *c.row);
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->starts_with("Der QR-Code wurde beim Webdienst angemeldet, aber nicht in der Datei gespeichert: "))
            << *alert;
    }
    // The append must not create the missing directory, or a mistyped path would quietly start a
    // second voucher file.
    EXPECT_FALSE(fs::exists(dir / "fehlt"));
    EXPECT_EQ(read_file(path), existing);
}

} // namespace
