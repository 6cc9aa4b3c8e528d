/*
 * Runs the voucher file's readers and writers on real files in a temporary directory and compares
 * whole contents, so that line ends, quoting and the byte-order mark count as much as the values.
 * The same vouchers exist as raw lines and as parsed rows, and the tests check that one becomes
 * the other. After the positional readers, the picker rewrite and the append come the header-based
 * read and the status rewrite, which merges updates and the rows of an earlier read into the file
 * as it then stands. The last tests let another process hold the file's lock and check which
 * accesses wait for it.
 */
#include "files/voucher_file.h"

#include "core/file_lock.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using voucher_file::Row;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// The UTF-8 byte-order mark. A reader that left it on would see it as part of the first column's
// name and find no column "UUID".
const std::string bom = "\xEF\xBB\xBF";
const std::string header = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer";

// Vouchers a to d are the fixture's rows: a, c and d belong to owner_1, b to owner_2. Voucher e is
// not in the fixture; tests bring it in as a row of their own.
const std::string uuid_a = "0b5c2a6e-2f0e-4c1e-9a57-3f7f5b9d1a01";
const std::string uuid_b = "1c6d3b7f-3a1f-4d2f-8b68-4a8a6cae2b02";
const std::string uuid_c = "2d7e4c8a-4b2a-4e3a-9c79-5b9b7dbf3c03";
const std::string uuid_d = "3e8f5d9b-5c3b-4f4b-8d8a-6cac8ec04d04";
const std::string uuid_e = "5a0b7fbd-7e5d-4b6d-8fac-8ece0ae26f06";
const std::string owner_1 = "9f1e2d3c-0000-4000-8000-000000000001";
const std::string owner_2 = "9f1e2d3c-0000-4000-8000-000000000002";

// One voucher file's lines without their line ends: a six-value row, a row whose picker needs
// quotes, a five-value row of the earlier layout, another owner's row.
std::vector<std::string> fixture_lines()
{
    return {
        header,
        uuid_a + ";" + owner_1 + ";2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich",
        uuid_b + ";" + owner_2 + ";2024-03-06T10:00:00.5Z;2024-04-01T08:15:00.250Z;verwendet;\"Müller; Hans\"",
        uuid_c + ";" + owner_1 + ";2024-03-07T11:30:00.000Z;kein Aktualisierungsdatum;gültig",
        uuid_d + ";" + owner_1 + ";2024-03-08T12:45:00.999999Z;kein Aktualisierungsdatum;gültig;",
    };
}

const Row expected_header{"UUID", "OwnerUUID", "IssueDate", "UseDate", "Status", "Abholer"};
const Row row_a{uuid_a, owner_1, "2024-03-05T09:07:41.123Z", "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};
const Row row_b{uuid_b, owner_2, "2024-03-06T10:00:00.5Z", "2024-04-01T08:15:00.250Z", "verwendet", "Müller; Hans"};
// Five values here, but six with an empty last one in row_d: the positional readers must keep that
// difference, while the header-based read pads this row to six.
const Row row_c{uuid_c, owner_1, "2024-03-07T11:30:00.000Z", "kein Aktualisierungsdatum", "gültig"};
const Row row_d{uuid_d, owner_1, "2024-03-08T12:45:00.999999Z", "kein Aktualisierungsdatum", "gültig", ""};

// The lines joined with the line ends given in turn (the last one repeats).
std::string join(const std::vector<std::string>& lines, const std::vector<std::string>& ends)
{
    std::string out;
    // The index into ends stops at its last element: five lines with {"\r\n", "\n"} get CR LF once
    // and then LF four times. The list must hold at least one line end, because size() - 1 wraps
    // around on an empty one.
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += lines[i] + ends[std::min(i, ends.size() - 1)];
    return out;
}

class VoucherFileTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Names a file that does not exist until a test writes it, which the missing-file tests rely
    // on. It is built from dir and must stay declared after it.
    fs::path path = dir / "qrcodes.csv";
};

// --- readers ---------------------------------------------------------------------------------------

struct Layout {
    const char* name;
    std::string bytes;
};

std::vector<Layout> layouts()
{
    // The same five lines go into each layout, so one set of expected rows serves them all. In
    // "lone CR" the ends are CR, LF and then CR for the remaining three lines, which makes a CR
    // without LF a line end of its own.
    const auto lines = fixture_lines();
    return {
        {"LF", join(lines, {"\n"})},
        {"CRLF", join(lines, {"\r\n"})},
        {"mixed", join(lines, {"\r\n", "\n", "\r\n", "\n", "\r\n"})},
        {"mixed with byte-order mark", bom + join(lines, {"\n", "\r\n", "\n", "\r\n", "\n"})},
        {"lone CR", join(lines, {"\r", "\n", "\r"})},
        {"no line end on the last line", join(lines, {"\r\n", "\r\n", "\n", "\r\n", ""})},
    };
}

TEST_F(VoucherFileTest, EveryReaderReadsEveryLineEndLayoutAlike)
{
    for (const Layout& layout : layouts()) {
        SCOPED_TRACE(layout.name);
        write_file(path, layout.bytes);

        const voucher_file::VoucherList list = voucher_file::load_voucher_list(path, owner_1);
        // The list's rows include the header as the first entry and keep row_c at its five values;
        // owner_rows below leave the header out.
        EXPECT_EQ(list.rows, (std::vector<Row>{expected_header, row_a, row_b, row_c, row_d}));
        EXPECT_EQ(list.headers, expected_header);
        EXPECT_EQ(list.owner_rows, (std::vector<Row>{row_a, row_c, row_d}));

        EXPECT_EQ(voucher_file::read_picker_name(path, uuid_a), "Anwohner persönlich");
        EXPECT_EQ(voucher_file::read_picker_name(path, uuid_b), "Müller; Hans");
        EXPECT_EQ(voucher_file::read_picker_name(path, uuid_c), "") << "a five-value row has no picker";
        EXPECT_EQ(voucher_file::read_picker_name(path, uuid_d), "");

        EXPECT_EQ(voucher_file::read_statistics_rows(path), (std::vector<Row>{row_a, row_b, row_c, row_d}));

        const voucher_file::VoucherTable table = voucher_file::read_voucher_table(path);
        EXPECT_EQ(table.header, expected_header);
        // The header-based read fills a short row up to the header's six columns, so row_c gains
        // an empty picker here. The other rows already have six values.
        Row padded_c = row_c;
        padded_c.push_back("");
        EXPECT_EQ(table.rows, (std::vector<Row>{row_a, row_b, padded_c, row_d}));
        // Asserted, not just expected, because the pointer is dereferenced on the next line. Row 1
        // is row_b, since the header is not counted among the table's rows.
        ASSERT_TRUE(table.value(1, "Status"));
        EXPECT_EQ(*table.value(1, "Status"), "verwendet");
        EXPECT_EQ(table.bom, layout.bytes.starts_with(bom));
    }
}

TEST_F(VoucherFileTest, PositionalReadersNeverTakeTheHeaderOrShortRowsForVouchers)
{
    // Blank lines and rows of fewer than two values are outside the format; they must not trip a reader.
    write_file(path, header + "\r\n\r\n" + uuid_a + "\n" + "\n" + row_d[0] + ";" + owner_1 + "\r\n;\r\n");

    const voucher_file::VoucherList list = voucher_file::load_voucher_list(path, owner_1);
    // Blank lines count in this list: header, blank, the row with uuid_a alone, blank, the row
    // with uuid_d, and the ";" row make six.
    EXPECT_EQ(list.rows.size(), 6u);
    // Two values are enough for a row to be matched by its owner. The row with uuid_a alone has no
    // owner value and must be passed over without reading beyond its end.
    EXPECT_EQ(list.owner_rows, (std::vector<Row>{{uuid_d, owner_1}}));
    EXPECT_TRUE(voucher_file::load_voucher_list(path, "OwnerUUID").owner_rows.empty()) << "the header is no voucher";
    EXPECT_TRUE(voucher_file::load_voucher_list(path, std::nullopt).owner_rows.empty());

    EXPECT_EQ(voucher_file::read_picker_name(path, uuid_a), "");
    EXPECT_EQ(voucher_file::read_picker_name(path, "UUID"), "Abholer") << "the reader matches the header like any row";
    // No UUID and an empty UUID are different questions: the first matches no row, the second does
    // match one, as the next check shows. Both end in an empty name.
    EXPECT_EQ(voucher_file::read_picker_name(path, std::nullopt), "");
    EXPECT_EQ(voucher_file::read_picker_name(path, ""), "") << "an empty UUID matches the \";\" row, which has no picker";
}

// A tally that keeps every value it is given, for comparing a pass on threads with one in order.
class CollectingTally : public voucher_file::ValueTally {
public:
    // The pass gets its further tallies from here, so they have to be of the same type as the
    // total; the cast in merge depends on that.
    std::unique_ptr<ValueTally> empty() const override { return std::make_unique<CollectingTally>(); }
    // The view is copied into a string, so the collected values do not depend on how long its
    // bytes stay valid. A row without the value is kept as an empty optional, distinct from a
    // value that is an empty string.
    void add(std::optional<std::string_view> value) override { values.push_back(value ? std::optional<std::string>(*value) : std::nullopt); }
    void merge(ValueTally& later) override
    {
        auto& other = static_cast<CollectingTally&>(later);
        // Appending gives file order only if the tally passed in covers later rows than this one.
        // Merging spans in the order their threads finish would show up as a wrong sequence.
        values.insert(values.end(), other.values.begin(), other.values.end());
    }
    std::vector<std::optional<std::string>> values;
};

TEST_F(VoucherFileTest, StatisticsReadGivesTheRowsOfAWholeTextModeParse)
{
    // The read goes record by record; it must cut the text where a reader of the whole text does.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"blank lines between and at the end", "h\r\n\r\na;b\n\n\r\nc\r\n\r\n"},
        {"line breaks inside quotes", "h\n\"x\r\ny\";\"p\rq\"\r\nz;\"w\nv\"\n"},
        {"a quote inside an unquoted value", "h\nab\"c;d\r\ne\n"},
        {"text after a closing quote", "h\n\"a\"b;c\r\n"},
        {"an unterminated quote", "h\na;\"b\r\nc;d\n"},
        {"a lone CR before CR LF", "h\r\ra;b\r\r\nc"},
        {"a byte-order mark and only a header", "\xEF\xBB\xBFUUID;Status"},
        {"a quoted header", "\"U;ID\";x\r\na;b\r\n"},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        write_file(path, text);
        std::string_view body = text;
        // The expected rows come from parsing the text in memory, where the mark is cut off by
        // hand; the file read has to skip it by itself.
        if (body.starts_with("\xEF\xBB\xBF"))
            body.remove_prefix(3);
        std::vector<Row> expected = core::csv::parse_text_mode(body);
        // The first record is the header, which the statistics leave out. A record is not always
        // one line: in the case with the quoted header the separator inside the quotes must not
        // split it.
        expected.erase(expected.begin());

        EXPECT_EQ(voucher_file::read_statistics_rows(path), expected);
        std::vector<Row> scanned;
        // The callback gets views, so the values are copied into strings before it returns.
        const std::size_t count = voucher_file::scan_statistics_rows(
            path, [&](std::span<const std::string_view> values) { scanned.emplace_back(values.begin(), values.end()); });
        EXPECT_EQ(scanned, expected);
        EXPECT_EQ(count, expected.size());

        // Each row's value at one position, or none for a shorter row.
        for (std::size_t position : {0u, 1u, 3u}) {
            // For a row "a;b", position 1 gives "b" and position 3 gives none. A row that is too
            // short still adds an entry, which keeps the number of values equal to the number of
            // rows.
            std::vector<std::optional<std::string>> expected_values;
            for (const Row& row : expected)
                expected_values.push_back(row.size() > position ? std::optional(row[position]) : std::nullopt);
            // In order on one thread, and through spans on several, merged in file order.
            for (std::size_t threads : {1u, 3u}) {
                // With spans of 1 and 7 bytes the borders fall inside records, inside quotes and
                // between CR and LF. The result must not show where the cuts were: no record may
                // be lost, split or counted twice.
                for (std::size_t span_bytes : {1u, 7u, 0u}) {
                    CollectingTally total;
                    EXPECT_EQ(voucher_file::tally_statistics_values(path, position, total, threads, span_bytes), expected.size());
                    EXPECT_EQ(total.values, expected_values) << "position " << position << ", " << threads << " threads, span " << span_bytes;
                }
            }
        }
    }
}

TEST_F(VoucherFileTest, EveryReadReportsAMissingFileAsSuch)
{
    // The picker rewrite belongs here although it writes: it needs an existing file. The append is
    // absent because it creates a missing file, as its own test shows.
    const std::vector<std::pair<const char*, std::function<void()>>> reads = {
        {"list load", [&] { voucher_file::load_voucher_list(path, owner_1); }},
        {"picker read", [&] { voucher_file::read_picker_name(path, uuid_a); }},
        {"picker rewrite", [&] { voucher_file::rewrite_picker(path, uuid_a, "X"); }},
        {"statistics read", [&] { voucher_file::read_statistics_rows(path); }},
        {"statistics value pass", [&] {
             CollectingTally tally;
             voucher_file::tally_statistics_values(path, 3, tally);
         }},
        {"header-based read", [&] { voucher_file::read_voucher_table(path); }},
    };
    for (const auto& [name, read] : reads) {
        SCOPED_TRACE(name);
        try {
            read();
            ADD_FAILURE() << "no error";
        } catch (const core::FileError& e) {
            // The error type alone is not enough; not_found() has to tell a missing file from
            // other failures to read.
            EXPECT_TRUE(e.not_found()) << e.what();
        }
        EXPECT_FALSE(fs::exists(path)) << "no read creates the file";
    }
}

// --- picker rewrite ----------------------------------------------------------------------------------

TEST_F(VoucherFileTest, PickerRewriteSetsTheNameAndEndsEveryLineWithLF)
{
    const auto lines = fixture_lines();
    // Mixed line ends, a byte-order mark and a blank line in the middle.
    const std::string input = bom + lines[0] + "\r\n" + lines[1] + "\n" + lines[2] + "\r\n\r\n" + lines[3] + "\r\n"
                              + lines[4] + "\r\n";
    // What a rewrite without a match leaves: the byte-order mark and the blank line stay and the
    // line ends become LF. The status rewrite differs in both points, since it drops blank lines
    // and writes CR LF.
    const std::string untouched_lf = bom + lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n\n" + lines[3] + "\n"
                                     + lines[4] + "\n";
    // The index counts the fixture's lines and not the blank one between them, so index 3 is row c
    // although it is the fifth line of the file.
    auto with_line = [&](std::size_t index, const std::string& replacement) {
        std::vector<std::string> out = lines;
        out[index] = replacement;
        return bom + out[0] + "\n" + out[1] + "\n" + out[2] + "\n\n" + out[3] + "\n" + out[4] + "\n";
    };
    // Both prefixes end with the separator before the picker. For row a that separator is already
    // in the file, while for the five-value row c the rewrite has to add it together with the
    // name.
    const std::string prefix_a = uuid_a + ";" + owner_1 + ";2024-03-05T09:07:41.123Z;kein Aktualisierungsdatum;gültig;";
    const std::string prefix_c = uuid_c + ";" + owner_1 + ";2024-03-07T11:30:00.000Z;kein Aktualisierungsdatum;gültig;";

    struct Case {
        const char* name;
        std::optional<std::string> uuid;
        std::string picker;
        std::string expected;
        std::string read_back;
    };
    const std::vector<Case> cases = {
        {"a name with \";\" is quoted", uuid_a, "Meier; Karl", with_line(1, prefix_a + "\"Meier; Karl\""), "Meier; Karl"},
        {"a quote is doubled", uuid_a, "Karl \"Kalle\" Meier", with_line(1, prefix_a + "\"Karl \"\"Kalle\"\" Meier\""),
         "Karl \"Kalle\" Meier"},
        {"an empty name", uuid_a, "", with_line(1, prefix_a), ""},
        {"a five-value row gains the sixth value", uuid_c, "Erika Muster", with_line(3, prefix_c + "Erika Muster"),
         "Erika Muster"},
        {"a UUID found nowhere", "ffffffff-0000-4000-8000-000000000000", "X", untouched_lf, ""},
        {"no UUID", std::nullopt, "X", untouched_lf, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, input);
        // The file is rewritten even when no row matches or no UUID is given, and then only its
        // line ends change.
        voucher_file::rewrite_picker(path, c.uuid, c.picker);
        EXPECT_EQ(read_file(path), c.expected);
        if (c.uuid) {
            // Reading the name back shows that the quoting is undone again: the name stored as
            // "Karl ""Kalle"" Meier" returns with single inner quotes. A UUID found nowhere gives
            // an empty name.
            EXPECT_EQ(voucher_file::read_picker_name(path, *c.uuid), c.read_back);
        }
    }
}

// --- append -----------------------------------------------------------------------------------------

TEST_F(VoucherFileTest, AppendWritesOneCRLFRowOnALineOfItsOwn)
{
    const Row row{uuid_d, owner_2, "2024-05-01T07:00:00.000Z", "kein Aktualisierungsdatum", "gültig", "Frau A; B"};
    // The new row ends with CR LF whatever the file uses, and its picker is quoted because of the
    // ";".
    const std::string line = uuid_d + ";" + owner_2
                             + ";2024-05-01T07:00:00.000Z;kein Aktualisierungsdatum;gültig;\"Frau A; B\"\r\n";
    const auto lines = fixture_lines();
    const std::string lf_file = join(lines, {"\n"});
    const std::string mixed = bom + join(lines, {"\r\n", "\n"});

    struct Case {
        const char* name;
        std::optional<std::string> before; // nullopt: no file
        std::string expected;
    };
    // The bytes already in the file stay as they are, mixed line ends included. If the last line
    // has no end, a CR LF goes in first; otherwise the new values would run on in that line. The
    // header is written only where there is no content yet.
    const std::vector<Case> cases = {
        {"LF file", lf_file, lf_file + line},
        {"mixed file with byte-order mark", mixed, mixed + line},
        {"last line without a line end", lines[0] + "\n" + lines[1], lines[0] + "\n" + lines[1] + "\r\n" + line},
        {"missing file gets the header first", std::nullopt, header + "\r\n" + line},
        {"empty file gets the header first", std::string(), header + "\r\n" + line},
        {"a byte-order mark alone counts as empty", bom, bom + header + "\r\n" + line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's file must go, or the case for a missing file would append to it.
        // Removing a file that is not there is no error.
        fs::remove(path);
        if (c.before)
            write_file(path, *c.before);
        voucher_file::append_voucher(path, row);
        EXPECT_EQ(read_file(path), c.expected);
        // The row has to be the owner's last one, not just one of them: in the full fixtures
        // owner_2 already has row_b.
        EXPECT_EQ(voucher_file::load_voucher_list(path, owner_2).owner_rows.back(), row);
    }
}

// --- header-based accesses ---------------------------------------------------------------------------

TEST_F(VoucherFileTest, HeaderBasedReadDropsBlankLinesPadsShortRowsAndKeepsLongOnes)
{
    write_file(path, bom + header + "\r\n\r\n" + uuid_a + ";o;i\n\n" + uuid_b + ";o;i;u;s;p;extra;more\r\n");
    const voucher_file::VoucherTable table = voucher_file::read_voucher_table(path);
    EXPECT_TRUE(table.bom);
    EXPECT_EQ(table.header, expected_header) << "the byte-order mark is not part of the first name";
    // The blank lines are gone, the row of three values has grown to the header's six, and the row
    // of eight keeps its two extra values.
    EXPECT_EQ(table.rows, (std::vector<Row>{{uuid_a, "o", "i", "", "", ""}, {uuid_b, "o", "i", "u", "s", "p", "extra", "more"}}));
    EXPECT_EQ(*table.value(0, "UUID"), uuid_a);
    // An unknown column gives a null pointer, while a padded value gives a pointer to an empty
    // string. Callers must check before they dereference.
    EXPECT_EQ(table.value(0, "Nichts"), nullptr);
    // Formatting does not restore the bytes that were read: the padding is written as ";;;" and
    // the line ends all become CR LF. The byte-order mark is put back.
    EXPECT_EQ(table.format(), bom + header + "\r\n" + uuid_a + ";o;i;;;\r\n" + uuid_b + ";o;i;u;s;p;extra;more\r\n");
}

TEST_F(VoucherFileTest, StatusRewriteKeepsWhatOthersWroteSinceTheRead)
{
    const auto lines = fixture_lines();
    // The extra CR LF adds a blank line, and row e has eight values, two more than the header
    // names.
    write_file(path, bom + join(lines, {"\n", "\r\n"}) + "\r\n" + uuid_e + ";x;y;z;w;v;zu;viel\n");
    // This snapshot is old by the time of the rewrite: it knows neither the appended voucher nor
    // the new picker. Writing it back as it is would undo both.
    const voucher_file::VoucherTable as_read = voucher_file::read_voucher_table(path);

    // Between the refresh's read and its rewrite another workstation appends a voucher and changes
    // a picker, and the manual refresh marks a third voucher used.
    const Row appended{"4f9a6eac-6d4c-4a5c-9e9b-7dbd9fd15e05", owner_2, "2024-06-01T00:00:00.1Z",
                       "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};
    voucher_file::append_voucher(path, appended);
    voucher_file::rewrite_picker(path, uuid_a, "Neuer Abholer");

    voucher_file::StatusUpdates updates;
    updates[uuid_a] = {"2024-07-01T09:00:00.000Z", "VERWENDET"};
    updates[uuid_c] = {"2024-07-02T09:00:00.000Z", "verwendet"};
    updates[uuid_e] = {"2024-07-04T09:00:00.000Z", "verwendet"};
    // An update for a UUID that no row has must neither add a row nor stop the rewrite.
    updates["ffffffff-0000-4000-8000-000000000000"] = {"2024-07-03T09:00:00.000Z", "verwendet"};
    ASSERT_TRUE(voucher_file::rewrite_voucher_status(path, updates, as_read));

    // In row a both changes meet: date and status come from the updates, the picker from the file
    // as it is now. Rows keep the file's order with the appended one last, the blank line is gone,
    // and row c is padded to six values.
    const std::string expected =
        bom + header + "\r\n"
        + uuid_a + ";" + owner_1 + ";2024-03-05T09:07:41.123Z;2024-07-01T09:00:00.000Z;VERWENDET;Neuer Abholer\r\n"
        + uuid_b + ";" + owner_2 + ";2024-03-06T10:00:00.5Z;2024-04-01T08:15:00.250Z;verwendet;\"Müller; Hans\"\r\n"
        + uuid_c + ";" + owner_1 + ";2024-03-07T11:30:00.000Z;2024-07-02T09:00:00.000Z;verwendet;\r\n"
        + uuid_d + ";" + owner_1 + ";2024-03-08T12:45:00.999999Z;kein Aktualisierungsdatum;gültig;\r\n"
        // a row longer than the header is written back whole
        + uuid_e + ";x;y;2024-07-04T09:00:00.000Z;verwendet;v;zu;viel\r\n"
        + appended[0] + ";" + owner_2 + ";2024-06-01T00:00:00.1Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n";
    EXPECT_EQ(read_file(path), expected);
}

TEST_F(VoucherFileTest, StatusRewriteLeavesAFileWithoutDataRowsAsItIs)
{
    voucher_file::StatusUpdates updates;
    updates[uuid_a] = {"2024-07-01T09:00:00.000Z", "verwendet"};
    // False means that nothing was written, so even line ends that a rewrite would turn into CR LF
    // stay. The rows as read are empty too, so there is nothing to put back; the next test covers
    // an emptied file whose rows had been read before.
    for (const std::string& bytes : {header + "\n", header + "\n\n\r\n", std::string()}) {
        write_file(path, bytes);
        const voucher_file::VoucherTable as_read = voucher_file::read_voucher_table(path);
        EXPECT_FALSE(voucher_file::rewrite_voucher_status(path, updates, as_read));
        EXPECT_EQ(read_file(path), bytes);
    }
}

TEST_F(VoucherFileTest, StatusRewriteKeepsTheRowsAsReadWhenTheFileLostThemMeanwhile)
{
    const std::string line_a = fixture_lines()[1];
    const std::string line_b = fixture_lines()[2];
    write_file(path, join({header, line_a, line_b}, {"\n"}));
    const voucher_file::VoucherTable as_read = voucher_file::read_voucher_table(path);
    voucher_file::StatusUpdates updates;
    updates[uuid_a] = {"2024-07-01T09:00:00.000Z", "verwendet"};
    // A row put back from the earlier read gets its update as well, so it appears as used and not
    // as it was read.
    const std::string used_a =
        uuid_a + ";" + owner_1 + ";2024-03-05T09:07:41.123Z;2024-07-01T09:00:00.000Z;verwendet;Anwohner persönlich\r\n";
    const std::string kept_b = line_b + "\r\n";
    const Row new_row{uuid_e, owner_2, "2024-06-01T00:00:00.1Z", "kein Aktualisierungsdatum", "gültig", "Anwohner persönlich"};
    const std::string new_line = uuid_e + ";" + owner_2 + ";2024-06-01T00:00:00.1Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich";
    // The file's newer version of row b. When the file still has a row, that version wins over the
    // one read earlier.
    const std::string changed_b = uuid_b + ";" + owner_2 + ";2024-03-06T10:00:00.5Z;2024-04-01T08:15:00.250Z;verwendet;Neu";

    struct Case {
        const char* name;
        std::optional<std::string> file; // what the file holds by the rewrite; nullopt: removed
        bool others_append;              // another workstation appends a voucher before the rewrite's lock
        std::string expected;
    };
    // Missing rows go in front, in the order they were read, and the file's own rows follow. In
    // the case of the older copy row a is missing, while b stands there with its changed picker:
    // the result is a, changed b, new row. With another header the file's header stays, and the
    // rows put back keep their values in place.
    const std::vector<Case> cases = {
        {"removed", std::nullopt, false, header + "\r\n" + used_a + kept_b},
        {"emptied", std::string(), false, header + "\r\n" + used_a + kept_b},
        {"removed, then another workstation appends", std::nullopt, true,
         header + "\r\n" + used_a + kept_b + new_line + "\r\n"},
        {"emptied, then another workstation appends", std::string(), true,
         header + "\r\n" + used_a + kept_b + new_line + "\r\n"},
        {"emptied to a byte-order mark, then another workstation appends", bom, true,
         bom + header + "\r\n" + used_a + kept_b + new_line + "\r\n"},
        {"an older copy that others changed and extended", header + "\n" + changed_b + "\n" + new_line + "\n", false,
         header + "\r\n" + used_a + changed_b + "\r\n" + new_line + "\r\n"},
        {"another header", "UUID;Besitzer;Ausgabe;UseDate;Status;Abholer\n" + new_line + "\n", false,
         "UUID;Besitzer;Ausgabe;UseDate;Status;Abholer\r\n" + used_a + kept_b + new_line + "\r\n"},
        // Nothing is missing, the rows only stand in another order: none is written twice.
        {"the same rows in another order", header + "\n" + line_b + "\n" + line_a + "\n", false,
         header + "\r\n" + kept_b + used_a},
    };
    // The rows as read with the digest that the read took of their UUIDs, and without it.
    voucher_file::VoucherTable undigested = as_read;
    // The digest must not influence the result: with it or without it, the same rows have to be
    // found missing.
    undigested.uuid_digest.reset();
    for (const Case& c : cases) {
        for (const voucher_file::VoucherTable* read : std::vector<const voucher_file::VoucherTable*>{&as_read, &undigested}) {
            SCOPED_TRACE(std::string(c.name) + (read->uuid_digest ? "" : ", rows without digest"));
            fs::remove(path);
            if (c.file)
                write_file(path, *c.file);
            bool appended = false;
            bool written = false;
            {
                // The other workstation appends right before the rewrite takes its lock.
                core::testing::ScopedLockHook hook([&](const fs::path&, core::LockKind) {
                    // The append takes a lock itself and can come through this hook again. The
                    // flag is therefore set before the call, which keeps the inner round from
                    // appending once more, without end.
                    if (c.others_append && !std::exchange(appended, true))
                        voucher_file::append_voucher(path, new_row);
                });
                written = voucher_file::rewrite_voucher_status(path, updates, *read);
            }
            EXPECT_TRUE(written);
            // Shows that the append really took place in the cases that need it; without a call of
            // the hook they would test nothing new.
            EXPECT_EQ(appended, c.others_append);
            EXPECT_EQ(read_file(path), c.expected);
        }
    }
}

TEST_F(VoucherFileTest, StatusRewriteWritesWhatTheHeaderBasedReadAndWriteWouldWrite)
{
    // The rewrite passes over the file without building every row; whatever the file holds, its
    // result must equal reading the file as a table, setting the values and writing the table.
    const std::string h = header + "\r\n";
    const std::vector<std::pair<const char*, std::string>> files = {
        {"quoted values across lines", h + uuid_a + ";o;i;u;s;\"Zeile 1\r\nZeile 2\"\n" + uuid_b + ";o;i;u;s;p\n"},
        {"a doubled quote and text after a closing quote", h + uuid_a + ";\"a\"\"b\";\"c\"d;ab\"c;s;\"\"\r\n"},
        {"quotes that were not needed", h + "\"" + uuid_a + "\";\"o\";i;u;s;p\r\n"},
        {"a lone CR inside a line", h + uuid_a + ";o;i\ru;s;p\r\n" + uuid_b + ";o;i;u;s;p\r"},
        {"an unterminated quote", h + uuid_a + ";o;i;u;s;\"offen\r\n" + uuid_b + ";o\r\n"},
        {"short, long and blank rows", h + "\r\n" + uuid_a + "\n;\n\n" + uuid_b + ";1;2;3;4;5;6;7\r\n\"\"\r\n"},
        {"no line end at the end", h + uuid_a + ";o;i;u;s;"},
        {"a header with the UUID column elsewhere", "Abholer;UseDate;Status;UUID\n" + std::string("p;u;s;") + uuid_a + "\n"},
        {"a header without Status", "UUID;UseDate\n" + uuid_b + ";u\n"},
        {"a blank header line", "\r\n" + uuid_a + ";o\r\n"},
        {"quoted values that stay as they are",
         h + uuid_b + ";\"x;y\";\"a\"\"b\";u;s;\"p;q\"\n" + uuid_b + ";\"x;y\"\r\n" + uuid_b + ";o;\"a;b\";u;s;p;\"x\"\"\"\r\n"
             + uuid_a + ";\"x;y\";i;u;s;p\r\n" + uuid_b + ";\"a;b\";"},
        {"quoted values that the rules write otherwise",
         h + uuid_b + ";\"plain\";\"\";i;s;p\r\n" + "\"" + uuid_b + "\";\"x;y\"\r\n" + uuid_b + ";\"a;b\"c;ab\"c\r\n"
             + uuid_b + ";\"a\rb;c\";i\r\n" + uuid_b + ";\"a;b\r\n"},
        {"quoted values without a UUID column", "Status;Abholer\n" + std::string("s;\"a;b\"\n\"s\";p\n")},
    };
    voucher_file::StatusUpdates updates;
    // The status contains a separator and quotes, so it must be written as "Verwendet;
    // ""geprüft""". New values have to follow the same quoting rules as those already in the file.
    updates[uuid_a] = {"2024-07-01T09:00:00.000Z", "Verwendet; \"geprüft\""};
    for (const auto& [name, body] : files) {
        for (const bool with_bom : {false, true}) {
            SCOPED_TRACE(std::string(name) + (with_bom ? " with byte-order mark" : ""));
            const std::string bytes = (with_bom ? bom : std::string()) + body;
            // The plain way to the expected result: parse everything, set two values in the
            // matching rows, format everything. The rewrite's output is compared with it byte for
            // byte.
            voucher_file::VoucherTable table = voucher_file::VoucherTable::parse(bytes);
            bool needs_missing_column = false;
            for (std::size_t i = 0; i < table.rows.size(); ++i) {
                const std::string* uuid = table.value(i, "UUID");
                // Without a UUID column, or in a row whose UUID has no update, there is nothing to
                // set. Such rows still pass through parse and format, so their quoting and padding
                // can change.
                if (!uuid || !updates.contains(*uuid))
                    continue;
                // An update is due but one of its two columns is missing. The rewrite then has to
                // throw and leave the file's bytes alone; filling just the column that exists
                // would not do.
                if (!table.column("UseDate") || !table.column("Status")) {
                    needs_missing_column = true;
                    continue;
                }
                table.set_value(i, "UseDate", updates.find(*uuid)->second.use_date);
                table.set_value(i, "Status", updates.find(*uuid)->second.status);
            }
            write_file(path, bytes);
            if (needs_missing_column) {
                EXPECT_THROW(voucher_file::rewrite_voucher_status(path, updates, table), std::runtime_error);
                EXPECT_EQ(read_file(path), bytes);
                continue;
            }
            // The table already carries the updates, but its UUIDs are those of the file, so no
            // row counts as missing and none is put back.
            voucher_file::rewrite_voucher_status(path, updates, table);
            EXPECT_EQ(read_file(path), table.format());
        }
    }
}

// --- locks across processes ---------------------------------------------------------------------------

constexpr auto blocked_for = std::chrono::milliseconds(300);

TEST_F(VoucherFileTest, EveryLockedAccessWaitsForAnotherProcesssLockAndHoldsOneLockThroughout)
{
    const auto lines = fixture_lines();
    const std::string original = join(lines, {"\r\n", "\n"});
    const Row appended{uuid_d, owner_2, "2024-05-01T07:00:00.000Z", "kein Aktualisierungsdatum", "gültig", "X"};

    // Each access runs while the other process holds its lock and the file meanwhile holds other
    // bytes; the check runs on its result after the release. Every access takes one lock, so the
    // rewrites read and write under the same one.
    struct Access {
        const char* name;
        bool shared; // takes the shared lock, which another shared lock does not hold up
        std::function<void()> run;
        std::function<void()> check;
    };
    // The results are kept out here because run fills them on another thread and check reads them
    // afterwards on the test's own.
    voucher_file::VoucherList list;
    std::string picker;
    voucher_file::VoucherTable table;
    // The list load and the header-based read are not marked as shared although they only read:
    // they have to wait even for another process's shared lock.
    const std::vector<Access> accesses = {
        {"list load", false, [&] { list = voucher_file::load_voucher_list(path, owner_1); },
         [&] { EXPECT_EQ(list.headers, expected_header); }},
        {"picker read", true, [&] { picker = voucher_file::read_picker_name(path, uuid_b); },
         [&] { EXPECT_EQ(picker, "Müller; Hans"); }},
        {"picker rewrite", false, [&] { voucher_file::rewrite_picker(path, uuid_a, "Neu"); },
         [&] {
             EXPECT_EQ(voucher_file::read_picker_name(path, uuid_a), "Neu");
             EXPECT_EQ(voucher_file::read_statistics_rows(path).size(), 4u);
         }},
        {"append", false, [&] { voucher_file::append_voucher(path, appended); },
         [&] {
             EXPECT_EQ(read_file(path), original + uuid_d + ";" + owner_2
                                            + ";2024-05-01T07:00:00.000Z;kein Aktualisierungsdatum;gültig;X\r\n");
         }},
        {"header-based read", false, [&] { table = voucher_file::read_voucher_table(path); },
         [&] { EXPECT_EQ(table.rows.size(), 4u); }},
        {"status rewrite", false, [&] {
             voucher_file::StatusUpdates updates;
             updates[uuid_c] = {"2024-07-02T09:00:00.000Z", "verwendet"};
             // With an empty table as the earlier read no row can count as missing, so this run
             // just applies the update to the file's rows.
             voucher_file::rewrite_voucher_status(path, updates, voucher_file::VoucherTable{});
         },
         [&] {
             const auto rows = voucher_file::read_statistics_rows(path);
             ASSERT_EQ(rows.size(), 4u);
             // The header is left out of these rows: index 2 is row c and position 4 its status.
             // The check on row_a shows that a neighbouring row came through unchanged.
             EXPECT_EQ(rows[2][4], "verwendet");
             EXPECT_EQ(rows[0], row_a);
         }},
    };
    // The accesses run on threads of their own.
    std::atomic<int> locks{0};
    core::testing::ScopedLockHook counting([&](const fs::path&, core::LockKind) { ++locks; },
                                           core::testing::HookScope::every_thread);
    for (const char* kind : {"ex", "sh"}) {
        for (const Access& access : accesses) {
            if (access.shared && std::string(kind) == "sh")
                continue; // goes ahead: see the next test
            SCOPED_TRACE(std::string(access.name) + " against " + kind);
            write_file(path, original);
            locks = 0;
            testsupport::LockHolder holder(path, {.shared = std::string(kind) == "sh", .scramble = true});
            // The access may start only once the other process has the lock. If the access came
            // first it would not wait, and the check below would fail for the wrong reason.
            ASSERT_TRUE(holder.wait_locked());
            auto done = std::async(std::launch::async, access.run);
            // A timeout is the wanted outcome: the access is still blocked after the 300
            // milliseconds. The lock is released only afterwards, so an access that ends within
            // that time did not respect it.
            EXPECT_EQ(done.wait_for(blocked_for), std::future_status::timeout) << "the access did not wait";
            holder.release();
            // Waits for the access to finish and passes on an exception it threw. Before this
            // point its results must not be read.
            done.get();
            // Counted before check runs, since the reads in there take locks of their own. A
            // rewrite that locked once to read and again to write would show 2 here and leave a
            // gap for other writers.
            EXPECT_EQ(locks, 1) << "one lock from before the read until after the write";
            locks = 0;
            access.check();
        }
    }
    // The statistics read takes one shared lock.
    locks = 0;
    voucher_file::read_statistics_rows(path);
    EXPECT_EQ(locks, 1);
}

TEST_F(VoucherFileTest, SharedReadsGoAheadWhileTheirLockAllowsIt)
{
    const std::string original = join(fixture_lines(), {"\n"});
    write_file(path, original);
    {
        // Shared against shared: the picker read goes ahead; the picker rewrite waits.
        testsupport::LockHolder holder(path, {.shared = true});
        ASSERT_TRUE(holder.wait_locked());
        // Called directly on this thread: the holder is released further down, so a read that
        // waited here would never get there and the test would hang.
        EXPECT_EQ(voucher_file::read_picker_name(path, uuid_b), "Müller; Hans");
        auto rewrite = std::async(std::launch::async, [&] { voucher_file::rewrite_picker(path, uuid_b, "Neu"); });
        EXPECT_EQ(rewrite.wait_for(blocked_for), std::future_status::timeout);
        // The waiting rewrite must not have touched the file yet. Unlocked reading is fine for
        // this check because the shared holder leaves the content as it is.
        EXPECT_EQ(read_file(path), original);
        holder.release();
        rewrite.get();
        EXPECT_EQ(voucher_file::read_picker_name(path, uuid_b), "Neu");
    }
    {
        // The statistics read takes the shared lock: it goes ahead beside a shared holder and
        // waits for an exclusive one, so it never sees the holder's interim content.
        testsupport::LockHolder reader(path, {.shared = true});
        ASSERT_TRUE(reader.wait_locked());
        EXPECT_EQ(voucher_file::read_statistics_rows(path).size(), 4u);
        // The shared lock has to go before the next holder asks for an exclusive one, which could
        // not be granted beside it.
        reader.release();
        testsupport::LockHolder holder(path, {.scramble = true});
        ASSERT_TRUE(holder.wait_locked());
        auto rows = std::async(std::launch::async, [&] { return voucher_file::read_statistics_rows(path); });
        EXPECT_EQ(rows.wait_for(blocked_for), std::future_status::timeout) << "the read did not wait";
        holder.release();
        // Four rows after the release mean that the read saw the restored content and none of the
        // interim bytes.
        EXPECT_EQ(rows.get().size(), 4u);
    }
}

} // namespace
