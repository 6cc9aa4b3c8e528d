// The record screen's save in the register file: values set by header name in the first row with
// the owner's UUID, under one lock across read and rewrite, and nothing written when the save is
// refused.

#include "files/register_file.h"

#include "core/file_lock.h"
#include "support.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using register_file::DetailsMap;
using register_file::RegisterError;
using testsupport::read_file;
using testsupport::write_file;

namespace {

const std::string bom = "\xEF\xBB\xBF";
const std::string head = "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl";
// Two fixed ids: the saves look for the owner's row, and rows under the other id show that nobody
// else's data changes.
const std::string owner = "3f2b8c1e-7a4d-4e6b-9c2a-1d5e8f0a7b31";
const std::string other = "7c1d9e2f-1b3a-4c5d-8e6f-2a3b4c5d6e7f";

// One save with the whole file before and after it as bytes, so line ends, quotes and the
// byte-order mark are compared too. A key of nullopt is a save without an owner; matched is the
// return value expected.
struct SaveCase {
    const char* name;
    std::string before;
    std::optional<std::string> key;
    DetailsMap values;
    bool matched;
    std::string after;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

// The tests with and without parameters share this fixture. Members are built in the order they
// are declared, so dir has to stay in front of path, which is made from it. The path only names a
// file; each test decides whether to create it.
class RegisterSaveFile : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::filesystem::path path = dir / "register.csv";
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base beside the one from RegisterSaveFile.
class RegisterSave : public RegisterSaveFile, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(RegisterSave, SetsTheValuesByHeaderNameAndWritesEveryRowBack)
{
    write_file(path, GetParam().before);
    // The result tells whether a row was found, not whether the file was written: with no matching
    // row the call gives false, yet a file stored with LF comes back with CRLF.
    EXPECT_EQ(register_file::set_values(path, GetParam().key, GetParam().values), GetParam().matched);
    EXPECT_EQ(read_file(path), GetParam().after);
}

// In the short-row case the row has three values and Ort is at index 6, so three empty values fill
// indexes 3 to 5. Nothing is added for Postleitzahl behind it. In the first case the semicolon in
// the new Ort forces quotes, and the second row with the same UUID stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterSave,
    ::testing::Values(
        SaveCase{"the_first_of_two_rows_with_the_uuid",
                 head + "\r\n" + other + ";Herr;Max;Bauer;Weg;1;Ort;1\r\n" + owner + ";Frau;Anna;Schneider;Weg;4;Ort;2\r\n" + owner
                     + ";Frau;Anna;Zweite;Weg;4;Ort;2\r\n",
                 owner,
                 {{"Vorname", "Anne-Marie"}, {"Nachname", ""}, {"Ort", "Neustadt; Süd"}},
                 true,
                 head + "\r\n" + other + ";Herr;Max;Bauer;Weg;1;Ort;1\r\n" + owner + ";Frau;Anne-Marie;;Weg;4;\"Neustadt; Süd\";2\r\n"
                     + owner + ";Frau;Anna;Zweite;Weg;4;Ort;2\r\n"},
        SaveCase{"no_row_with_the_uuid_keeps_every_row_and_ends_lines_with_crlf",
                 head + "\n" + other + ";Herr;Max;Bauer;Weg;1;Ort;1\n", owner, {{"Vorname", "X"}}, false,
                 head + "\r\n" + other + ";Herr;Max;Bauer;Weg;1;Ort;1\r\n"},
        SaveCase{"no_owner_at_all", head + "\r\n" + other + ";Herr;Max\r\n", std::nullopt, {}, false,
                 head + "\r\n" + other + ";Herr;Max\r\n"},
        SaveCase{"a_short_row_is_padded_up_to_the_column",
                 head + "\r\n" + owner + ";Frau;Anna\r\n", owner, {{"Ort", "Erlwiese"}}, true,
                 head + "\r\n" + owner + ";Frau;Anna;;;;Erlwiese\r\n"},
        SaveCase{"the_header_is_written_back_as_read",
                 bom + "UUID;Vor name;\"Nach;name\"\r\n" + owner + ";Anna;Schneider\r\n", owner,
                 {{"Vor name", "Anne"}, {"Nach;name", "Schmidt"}}, true,
                 bom + "UUID;Vor name;\"Nach;name\"\r\n" + owner + ";Anne;Schmidt\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no "after" here: a refused save has to leave exactly the bytes of before.
struct RefusedCase {
    const char* name;
    std::string before;
    DetailsMap values;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }


class RefusedSave : public RegisterSaveFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSave, ThrowsAGermanMessageAndLeavesTheFileAsItWas)
{
    write_file(path, GetParam().before);
    try {
        register_file::set_values(path, owner, GetParam().values);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below sees only errors of set_values itself.
        FAIL() << "no error";
    } catch (const RegisterError& e) {
        // All four refusals share this word, which ties the message to the register file and not
        // to some other error.
        EXPECT_NE(std::string(e.what()).find("Registerdatei"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_file(path), GetParam().before);
}

// In the first case Vorname exists and only Telefon is unknown. The stored Anna must survive, so a
// save that applies the values one by one may not write before every name has been found.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSave,
    ::testing::Values(RefusedCase{"a_column_the_header_lacks", head + "\r\n" + owner + ";Frau;Anna;S;W;4;O;2\r\n",
                                  {{"Vorname", "Anne"}, {"Telefon", "0123"}}},
                      RefusedCase{"an_empty_file", "", {{"Vorname", "Anne"}}},
                      RefusedCase{"a_blank_first_line", "\r\n" + owner + ";Frau\r\n", {{"Vorname", "Anne"}}},
                      RefusedCase{"not_utf8", head + "\r\n" + owner + ";Frau;J\xFCrgen\r\n", {{"Vorname", "Anne"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterSaveFile, AMissingFileIsNotCreated)
{
    // Saving needs an existing file; a register created here would hold no residents, so the path
    // must still be free afterwards.
    EXPECT_THROW(register_file::set_values(path, owner, {{"Vorname", "Anne"}}), RegisterError);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RegisterSaveFile, AFailedLockCallChangesNothing)
{
    const std::string before = head + "\r\n" + owner + ";Frau;Anna;S;W;4;O;2\r\n";
    write_file(path, before);
    // The hook runs when the save asks for its lock, and its exception takes the place of a failed
    // lock call. It reaches the caller as a LockException, not turned into a RegisterError.
    core::testing::ScopedLockHook fail([](const auto&, core::LockKind) { throw core::LockException("gesperrt"); });
    EXPECT_THROW(register_file::set_values(path, owner, {{"Vorname", "Anne"}}), core::LockException);
    EXPECT_EQ(read_file(path), before);
}

} // namespace
