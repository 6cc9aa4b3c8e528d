// The status rewrite's first sieve over the rows' UUIDs, on rows it must not stumble over.

#include "files/voucher_file.h"

#include "support.h"

#include <gtest/gtest.h>

namespace {

// A row too short to reach the UUID column has no UUID at all, and an empty one is a UUID like
// any other: neither may trip the sieve, and the updates land where they belong.
TEST(StatusSieve, RowsWithoutOrWithAnEmptyUuidAreWrittenAsTheyShould)
{
    testsupport::TempDir dir;
    const auto path = dir / "qrcodes.csv";
    const std::string before = "IssueDate;UUID;UseDate;Status\r\n"
                               "kurz\r\n"
                               "2024-03-05;;kein Aktualisierungsdatum;gültig\r\n"
                               "2024-03-06;u1;kein Aktualisierungsdatum;gültig\r\n";
    testsupport::write_file(path, before);
    const auto as_read = voucher_file::read_voucher_table(path);
    voucher_file::StatusUpdates updates;
    updates["u1"] = {"2024-07-01T09:00:00.000Z", "verwendet"};
    updates[""] = {"2024-07-02T09:00:00.000Z", "VERWENDET"};
    ASSERT_TRUE(voucher_file::rewrite_voucher_status(path, updates, as_read));
    EXPECT_EQ(testsupport::read_file(path), "IssueDate;UUID;UseDate;Status\r\n"
                                            "kurz;;2024-07-02T09:00:00.000Z;VERWENDET\r\n"
                                            "2024-03-05;;2024-07-02T09:00:00.000Z;VERWENDET\r\n"
                                            "2024-03-06;u1;2024-07-01T09:00:00.000Z;verwendet\r\n");
}

} // namespace
