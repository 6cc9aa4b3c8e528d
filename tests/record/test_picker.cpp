// A voucher's picker without a window: the read for the picker dialog and the rewrite of its
// "Speichern", on real files.

#include "actions_fixture.h"

#include "core/file_lock.h"
#include "record/picker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace actionstest;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string uuid_a = "0b5c2a6e-2f0e-4c1e-9a57-3f7f5b9d1a01";
const std::string uuid_b = "1c6d3b7f-3a1f-4d2f-8b68-4a8a6cae2b02";
const std::string uuid_c = "2d7e4c8a-4b2a-4e3a-9c79-5b9b7dbf3c03";

// The file's lines without their line ends: a six-value row, a five-value row of the earlier
// layout, a picker that needs quotes.
std::vector<std::string> lines()
{
    // The header sits at index 0, so the rows of uuid_a, uuid_b and uuid_c are at 1, 2 and 3; the
    // save test replaces lines by these indexes.
    return {header, row(uuid_a, placeholder, "gültig"),
            uuid_b + ";" + owner + ";2024-03-06T10:00:00.5Z;" + placeholder + ";gültig",
            row(uuid_c, "2024-04-01T08:15:00.250Z", "verwendet", "\"Müller; Hans\"", other_owner)};
}

// first_end goes after the header and end after the other lines, so ("\r\n", "\n") gives a file
// with mixed line ends and ("\n", "\n") a uniform one.
std::string joined(const std::vector<std::string>& file_lines, const std::string& first_end, const std::string& end)
{
    std::string out;
    for (std::size_t i = 0; i < file_lines.size(); ++i)
        out += file_lines[i] + (i == 0 ? first_end : end);
    return out;
}

class PickerTest : public ::testing::Test, public Actions {
protected:
    void SetUp() override { write_file(path, original); }

    // The header ends in CRLF and the rows in LF, so a save that kept the old line ends would
    // differ from an expected file that has LF throughout.
    const std::string original = joined(lines(), "\r\n", "\n");
};

TEST_F(PickerTest, ReadsThePickerAsStored)
{
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {uuid_a, "Anwohner persönlich"},
        {uuid_b, ""}, // five values: no picker yet
        {uuid_c, "Müller; Hans"},
        {"ffffffff-0000-4000-8000-000000000000", ""},
        {std::nullopt, ""}, // a card whose label does not read as a UUID
    };
    for (const auto& [uuid, picker] : cases) {
        SCOPED_TRACE(uuid.value_or("none"));
        record::PickerRead read;
        // A UUID without a row, or no UUID at all, gives an empty name with neither a console line
        // nor an alert.
        EXPECT_TRUE(console_lines([&] { read = record::read_current_picker(uuid); }).empty());
        EXPECT_EQ(read.name, picker);
        EXPECT_FALSE(read.alert);
    }
}

TEST_F(PickerTest, SavesTheNameAsTypedAndEndsEveryLineWithLF)
{
    struct Case {
        const char* name;
        std::optional<std::string> uuid;
        std::string picker;
        std::vector<std::string> expected; // the file's lines afterwards, each ending in "\n"
    };
    const auto before = lines();
    // Works on a copy of the original lines, so a case differs from them in the one line it names.
    auto with = [&](std::size_t at, const std::string& line) {
        auto changed = before;
        changed[at] = line;
        return changed;
    };
    const std::vector<Case> cases = {
        {"a five-value row gets the name as its sixth value", uuid_b, "Erika Muster",
         with(2, before[2] + ";Erika Muster")},
        {"an empty name", uuid_a, "", with(1, row(uuid_a, placeholder, "gültig", ""))},
        {"a name with \";\" is quoted", uuid_a, "Meier; Anna", with(1, row(uuid_a, placeholder, "gültig", "\"Meier; Anna\""))},
        {"blanks at both ends stay", uuid_c, "  Hans  ",
         with(3, row(uuid_c, "2024-04-01T08:15:00.250Z", "verwendet", "  Hans  ", other_owner))},
        {"an unknown voucher changes no row", "ffffffff-0000-4000-8000-000000000000", "X", before},
        {"no voucher changes no row", std::nullopt, "X", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A save rewrites the file, so every case has to start from the original again.
        write_file(path, original);
        EXPECT_FALSE(record::save_picker(c.uuid, c.picker));
        // The rewrite takes place even when no row matches: for the unknown voucher the rows stay
        // as they were, yet the header's CRLF becomes LF.
        EXPECT_EQ(read_file(path), joined(c.expected, "\n", "\n"));
        // The two cases that change no row have no stored "X" to read back, so they are left out
        // here.
        if (c.uuid && c.expected != before) {
            EXPECT_EQ(record::read_current_picker(c.uuid).name, c.picker) << "reads back unchanged";
        }
    }
}

TEST_F(PickerTest, AMissingOrUnreadableFileIsReportedAndNeverCreated)
{
    fs::remove(path);
    record::PickerRead missing;
    // A missing file is told on the console and leaves the alert empty; the folder further down
    // does the reverse.
    EXPECT_EQ(console_lines([&] { missing = record::read_current_picker(uuid_a); }),
              std::vector<std::string>{"Die Datei qrcodes.csv wurde nicht gefunden."});
    EXPECT_EQ(missing.name, "");
    EXPECT_FALSE(missing.alert);

    // A failed save returns the text to show, a successful one returns an empty optional.
    EXPECT_EQ(record::save_picker(uuid_a, "X"),
              "Der Abholer wurde nicht gespeichert: Die Datei \"qrcodes.csv\" wurde nicht gefunden.");
    EXPECT_FALSE(fs::exists(path));

    // A folder where the file should be: neither a read nor a write gets through.
    fs::create_directory(path);
    record::PickerRead unreadable;
    EXPECT_TRUE(console_lines([&] { unreadable = record::read_current_picker(uuid_a); }).empty());
    EXPECT_EQ(unreadable.name, "");
    ASSERT_TRUE(unreadable.alert);
    EXPECT_TRUE(unreadable.alert->starts_with("Der Abholer konnte nicht gelesen werden: ")) << *unreadable.alert;
    const auto not_saved = record::save_picker(uuid_a, "X");
    ASSERT_TRUE(not_saved);
    EXPECT_TRUE(not_saved->starts_with("Der Abholer wurde nicht gespeichert: ")) << *not_saved;
}

TEST_F(PickerTest, ALockFailurePassesForTheCardsDialogAndLeavesTheFile)
{
    std::vector<core::LockKind> asked;
    // The hook notes the kind of lock asked for and then throws, so neither call gets as far as
    // the file's content.
    core::testing::ScopedLockHook hook([&](const fs::path&, core::LockKind kind) {
        asked.push_back(kind);
        throw core::LockException("Sperren fehlgeschlagen");
    });
    EXPECT_THROW(record::read_current_picker(uuid_a), core::LockException);
    EXPECT_THROW(record::save_picker(uuid_a, "X"), core::LockException);
    // The read asks once for a shared lock and the save once for an exclusive one; neither tries
    // again by itself.
    EXPECT_EQ(asked, (std::vector<core::LockKind>{core::LockKind::Shared, core::LockKind::Exclusive}));
    EXPECT_EQ(read_file(path), original);
}

} // namespace
