// The start of the background refresh that the application hands to the overview: it says whether
// the refresh thread runs at that moment, not whether this call started it. A process has one
// refresh, so this is a test program of its own.

#include "shell/other_screens.h"

#include "standin/standin.h"
#include "support.h"
#include "vouchers/service.h"

#include <gtest/gtest.h>

namespace {

TEST(BackgroundStart, SaysWhetherTheThreadRunsNow)
{
    testsupport::TempDir dir;
    testsupport::ScopedWorkingDir cwd(dir.path());
    standin::Server server;
    server.start();
    testsupport::write_file(dir / "config.ini", "[API]\nurl = " + server.url()
                                                    + "\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                                                      "path_database = datenbank.csv\npath_qrcodes = qrcodes.csv\n");
    testsupport::write_file(dir / "token.txt", server.issue_token());
    testsupport::write_file(dir / "qrcodes.csv", "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer\r\n");
    testsupport::StreamCapture out;

    EXPECT_TRUE(shell::start_background_refresh()) << "started, and it runs";
    EXPECT_TRUE(shell::start_background_refresh()) << "this call started nothing, but the thread runs";
    vouchers::service::stop_background_refresh();
    EXPECT_FALSE(shell::start_background_refresh()) << "ended, and not started again";
}

} // namespace
