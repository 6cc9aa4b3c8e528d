// The two shared files against other processes: a file replaced or deleted while a write waits
// for its lock, and the two readers that take the shared lock against a writer rewriting in a loop.

#include "core/csv.h"
#include "core/file_lock.h"
#include "files/register_file.h"
#include "files/voucher_file.h"

#include "support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using core::csv::Row;

namespace {

// Upper limit for each line awaited from a helper and for the signal that a write has reached its
// lock; it only matters when something hangs.
constexpr int wait_ms = 15'000;

// A helper program of this folder: it reports each step on a line and goes on at a line of ours.
class Helper : public testsupport::HelperProcess {
public:
    using HelperProcess::HelperProcess;
    std::string next_line() { return HelperProcess::next_line(wait_ms); }
    // Lets it go on and waits for its end; the exit code, -1 when it did not end by itself.
    int go_and_finish()
    {
        // The helper programs sit in getline, which returns on a line as well as at the end of
        // input, so either lets them go on. finish comes last because they end only after that.
        process_.write("\n");
        close_stdin();
        return finish();
    }
};

QString arg(const fs::path& p) { return QString::fromStdString(p.string()); }

// The header comes back as row 0, so comparisons with the result cover it too.
std::vector<Row> rows_of(const fs::path& file)
{
    return core::csv::parse_text_mode(testsupport::read_file(file));
}

// The counterpart of rows_of: every row, the header included, ends with CRLF, and values are
// quoted as the csv writer does it.
std::string text_of(const std::vector<Row>& rows)
{
    std::string out;
    for (const Row& row : rows)
        core::csv::append_row(out, row, "\r\n");
    return out;
}

// --- a file replaced or deleted while a write waits ----------------------------------------------

const Row voucher_head = {"UUID", "OwnerUUID", "IssueDate", "UseDate", "Status", "Abholer"};
// The row that the status and picker rewrites change: index 3 is UseDate, 4 is Status and 5 is
// Abholer.
const Row voucher_a = {"a1a1a1a1-0000-4000-8000-000000000001", "o1", "2024-03-05T09:07:41.123Z",
                       "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};
// No write touches this row; it has to come through each rewrite unchanged.
const Row voucher_b = {"b2b2b2b2-0000-4000-8000-000000000002", "o1", "2024-03-06T09:07:41.123Z",
                       "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};
// The row that the other program's version of the file has besides.
const Row voucher_c = {"c3c3c3c3-0000-4000-8000-000000000003", "o2", "2024-03-07T09:07:41.123Z",
                       "kein Aktualisierungsdatum", "gültig", "Erika"};
// The row that voucher_append adds, found in neither version of the file beforehand.
const Row voucher_d = {"d4d4d4d4-0000-4000-8000-000000000004", "o1", "2024-03-08T09:07:41.123Z",
                       "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};

// Takes the row by value, so the shared constants stay as they are. The index must lie inside the
// row, as operator[] does not check it.
Row with(Row row, std::size_t at, const std::string& value)
{
    row[at] = value;
    return row;
}
const Row voucher_a_used = with(with(voucher_a, 3, "2024-07-01T09:00:00.000Z"), 4, "verwendet");

const Row register_head = {"UUID", "Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer", "Ort", "Postleitzahl"};
// n has to be a single digit: it completes the last group of the UUID to twelve places, so 4 gives
// an id ending in 0004.
Row resident(int n, const std::string& name)
{
    return {"00000000-0000-4000-8000-00000000000" + std::to_string(n), "Frau", "Erika", name, "Weg", "1", "Erlwiese",
            "48900"};
}

// One write against one action of the other program. The expected rows include the header; when
// there are none, the write must also throw.
struct SwapCase {
    const char* name;
    bool voucher; // else the register
    const char* action;
    std::function<void(const fs::path&)> write;
    std::vector<Row> expected; // the file's rows afterwards; empty: the file stays missing
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

// as_read plays the rows a workstation loaded before the swap, so it lacks voucher_c. If voucher_c
// is in the result, the rewrite took its rows from the new file; if the file was deleted, as_read
// is what the result is rebuilt from.
void status_rewrite(const fs::path& path)
{
    const auto as_read = voucher_file::VoucherTable::parse(text_of({voucher_head, voucher_a, voucher_b}));
    voucher_file::rewrite_voucher_status(path, {{voucher_a[0], {voucher_a_used[3], voucher_a_used[4]}}}, as_read);
}
void voucher_append(const fs::path& path) { voucher_file::append_voucher(path, voucher_d); }
void picker_rewrite(const fs::path& path) { voucher_file::rewrite_picker(path, voucher_a[0], "Neu"); }
void register_add(const fs::path& path) { register_file::append_row(path, resident(4, "Neu")); }
void register_edit(const fs::path& path) { register_file::replace_row(path, resident(1, "Geändert")); }

class SwappedWhileWaiting : public ::testing::TestWithParam<SwapCase> {};

// The other program locks first, the write starts in a thread and blocks, then the swap happens
// and the lock is released. Only a write that notices that the path now names another file, or
// none, gives the expected result.
TEST_P(SwappedWhileWaiting, TheWriteLandsInTheFileThePathNamesWhenTheLockIsGranted)
{
    const SwapCase& c = GetParam();
    testsupport::TempDir dir;
    const fs::path path = dir / (c.voucher ? "qrcodes.csv" : "datenbank.csv");
    const fs::path theirs = dir / "gespeichert.csv";
    testsupport::write_file(path, c.voucher ? text_of({voucher_head, voucher_a, voucher_b})
                                            : text_of({register_head, resident(1, "Alt"), resident(2, "Zwei")}));
    // Their version has one row more than the original. If the write went to the replaced file, or
    // put back the old rows, that row or the change itself would be missing at the path.
    testsupport::write_file(theirs, c.voucher ? text_of({voucher_head, voucher_a, voucher_b, voucher_c})
                                              : text_of({register_head, resident(1, "Alt"), resident(2, "Zwei"),
                                                         resident(3, "Drei")}));

    const std::string action = c.action;
    QStringList args{arg(path), QString::fromStdString(action)};
    // file_swapper accepts a source only with "replace"; with "delete" an extra argument would end
    // it with the usage text.
    if (action == "replace")
        args << arg(theirs);
    Helper other("file_swapper", args);
    // The lock must be held before the write starts, or the write could get it first and never
    // wait.
    ASSERT_EQ(other.next_line(), "locked") << other.errors();

    // The write opens the file the path names now, then waits for the lock.
    std::promise<void> opened;
    // A promise can be set only once, so just the first lock request signals; a write that asks
    // again after the swap would otherwise throw from the hook. The future of std::async waits in
    // its destructor, so the thread ends before the promise it refers to is destroyed.
    auto write = std::async(std::launch::async, [&] {
        bool first = true;
        core::testing::ScopedLockHook hook([&](const fs::path&, core::LockKind) {
            if (std::exchange(first, false))
                opened.set_value();
        });
        c.write(path);
    });
    ASSERT_EQ(opened.get_future().wait_for(std::chrono::milliseconds(wait_ms)), std::future_status::ready);
    // The hook signals before the lock is granted, so the write gets a moment to enter the wait
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A wait of zero only asks for the state: timeout means the write is still running, as it must
    // be while the other process holds the lock.
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the write did not wait";
    // Only now is the file replaced or deleted, still under the lock, which is released
    // afterwards.
    EXPECT_EQ(other.go_and_finish(), 0) << other.errors();

    if (c.expected.empty()) {
        try {
            // get waits for the thread and rethrows here what the write threw there.
            write.get();
            ADD_FAILURE() << "the write reported success on a deleted file";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("wurde nicht gefunden"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(path));
        return;
    }
    // The write has to be over before the file is read, since until then the rows could be those
    // from before it.
    ASSERT_NO_THROW(write.get());
    EXPECT_EQ(rows_of(path), c.expected);
}

// The header the program itself writes when an append finds no file. It is parsed from the
// program's own constant, not taken from voucher_head.
const Row voucher_header_row = core::csv::parse(voucher_file::voucher_header_line).front();

// The deleted cases differ by what the write still knows: the status rewrite has all rows and
// restores them, the voucher append starts a new file, and the picker rewrite and both register
// writes have to fail without creating one.
INSTANTIATE_TEST_SUITE_P(
    Writes, SwappedWhileWaiting,
    ::testing::Values(
        SwapCase{"StatusRewriteReplaced", true, "replace", status_rewrite,
                 {voucher_head, voucher_a_used, voucher_b, voucher_c}},
        // Deleted: the rows as read are the only copy left.
        SwapCase{"StatusRewriteDeleted", true, "delete", status_rewrite, {voucher_head, voucher_a_used, voucher_b}},
        SwapCase{"VoucherAppendReplaced", true, "replace", voucher_append,
                 {voucher_head, voucher_a, voucher_b, voucher_c, voucher_d}},
        SwapCase{"VoucherAppendDeleted", true, "delete", voucher_append, {voucher_header_row, voucher_d}},
        SwapCase{"PickerRewriteReplaced", true, "replace", picker_rewrite,
                 {voucher_head, with(voucher_a, 5, "Neu"), voucher_b, voucher_c}},
        SwapCase{"PickerRewriteDeleted", true, "delete", picker_rewrite, {}},
        SwapCase{"RegisterAddReplaced", false, "replace", register_add,
                 {register_head, resident(1, "Alt"), resident(2, "Zwei"), resident(3, "Drei"), resident(4, "Neu")}},
        SwapCase{"RegisterAddDeleted", false, "delete", register_add, {}},
        SwapCase{"RegisterEditReplaced", false, "replace", register_edit,
                 {register_head, resident(1, "Geändert"), resident(2, "Zwei"), resident(3, "Drei")}},
        SwapCase{"RegisterEditDeleted", false, "delete", register_edit, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- readers against a writer that rewrites in a loop --------------------------------------------

// Two versions of a file, each whole and recognisable by the word in every row.
std::string voucher_version(const std::string& word, int count)
{
    std::vector<Row> rows = {voucher_head};
    for (int i = 0; i < count; ++i)
        rows.push_back({std::to_string(i), "o", "2024-03-05T09:07:41.123Z", word, "gültig", "Anwohner persönlich"});
    return text_of(rows);
}

// The ids run from id-1 to id-count, so the id of the last row follows from the count. The word
// stands in both Vorname and Nachname.
std::string register_version(const std::string& word, int count)
{
    std::vector<Row> rows = {register_head};
    for (int i = 1; i <= count; ++i)
        rows.push_back({"id-" + std::to_string(i), "Herr", word, word, "Weg", std::to_string(i), "Erlwiese", "48900"});
    return text_of(rows);
}

class ReadersBesideALoopingWriter : public ::testing::Test {
protected:
    // Puts version a in place, then starts the writer with both versions. Returning only after
    // "running" means at least one rewrite is done and the loop is under way when the reads begin.
    void start(const std::string& a, const std::string& b)
    {
        testsupport::write_file(path, a);
        testsupport::write_file(dir / "a.csv", a);
        testsupport::write_file(dir / "b.csv", b);
        writer.emplace("rewrite_loop", QStringList{arg(path), arg(dir / "a.csv"), arg(dir / "b.csv")});
        ASSERT_EQ(writer->next_line(), "running") << writer->errors();
    }
    // Also runs after a failed assertion, so the writer is stopped in either case. Exit code 0
    // shows that none of its rewrites threw beside the readers.
    void TearDown() override
    {
        if (writer) {
            EXPECT_EQ(writer->go_and_finish(), 0) << writer->errors();
        }
    }
    testsupport::TempDir dir;
    fs::path path = dir / "geteilt.csv";
    // Empty until start creates it. Declared behind dir, it is destroyed first, so the process is
    // gone before its folder is removed.
    std::optional<Helper> writer;
};

TEST_F(ReadersBesideALoopingWriter, TheStatisticsReadSeesOneWholeVersionEachTime)
{
    // The versions differ in word and row count, so a read that catches a rewrite halfway shows a
    // wrong count or two words.
    start(voucher_version("alt", 4000), voucher_version("neu-und-laenger", 5000));
    for (int read = 0; read < 150; ++read) {
        const std::vector<Row> rows = voucher_file::read_statistics_rows(path);
        ASSERT_FALSE(rows.empty()) << "read " << read;
        // The first row's word tells which version was read and so which count belongs to it. The
        // header is not among the rows, hence 4000 and not 4001.
        ASSERT_EQ(rows.size(), rows.front()[3] == "alt" ? 4000u : 5000u) << "read " << read;
        for (const Row& row : rows) {
            ASSERT_TRUE(row.size() == 6 && row[3] == rows.front()[3]) << "read " << read << ": a torn row";
        }
    }
}

TEST_F(ReadersBesideALoopingWriter, TheRegisterLookupSeesOneWholeVersionEachTime)
{
    // Both versions have 6000 rows but not the same size: the longer word adds 12 bytes in two
    // columns, 24 per row and 144,000 in all, so the file grows and shrinks with each rewrite.
    start(register_version("Alt", 6000), register_version("Neu-und-laenger", 6000));
    for (int read = 0; read < 100; ++read) {
        ::testing::internal::CaptureStdout();
        std::optional<register_file::DetailsMap> found;
        try {
            // The last id makes the lookup pass through the whole file and print every row on the
            // way, which lets the printed lines stand for all it read.
            found = register_file::lookup_row(path, "id-6000");
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            // The capture is ended before the exception goes on, because GoogleTest allows only
            // one capture of standard output at a time.
            throw;
        }
        std::istringstream printed(::testing::internal::GetCapturedStdout());
        ASSERT_TRUE(found) << "read " << read << ": the last row was not found";
        // The details keep the order of the header, so index 3 is Nachname; its word names the
        // version that every printed row must belong to.
        const std::string word = (*found)[3].second;
        int lines = 0;
        for (std::string line; std::getline(printed, line); ++lines) {
            ASSERT_NE(line.find("'Nachname': '" + word + "'"), std::string::npos) << "read " << read << ": a torn file";
        }
        EXPECT_EQ(lines, 6000);
    }
}

// The shared lock of both readers does not wait for another shared one.
TEST(SharedReaders, GoAheadWhileAnotherProcessHoldsTheSharedLock)
{
    testsupport::TempDir dir;
    const fs::path vouchers = dir / "qrcodes.csv";
    const fs::path residents = dir / "datenbank.csv";
    testsupport::write_file(vouchers, voucher_version("alt", 3));
    testsupport::write_file(residents, register_version("Alt", 3));
    testsupport::LockHolder on_vouchers(vouchers, {.shared = true});
    testsupport::LockHolder on_residents(residents, {.shared = true});
    // Both locks must be held before the reads start, or the reads would prove nothing about
    // sharing.
    ASSERT_TRUE(on_vouchers.wait_locked());
    ASSERT_TRUE(on_residents.wait_locked());
    EXPECT_EQ(voucher_file::read_statistics_rows(vouchers).size(), 3u);
    ::testing::internal::CaptureStdout();
    const auto found = register_file::lookup_row(residents, "id-2");
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(found);
    // Released only after both reads: a reader that needed the lock for itself would still be
    // waiting and not get here.
    on_vouchers.release();
    on_residents.release();
}

} // namespace
