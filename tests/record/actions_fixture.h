#pragma once

// What the tests of the voucher actions share: a working folder with "config.ini" and
// "token.txt", the stand-in web service, the voucher file, and the console lines printed.

#include "standin/standin.h"
#include "support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace actionstest {

inline const std::string header = "UUID;OwnerUUID;IssueDate;UseDate;Status;Abholer";
inline const std::string placeholder = "kein Aktualisierungsdatum";
inline const std::string owner = "9f1e2d3c-0000-4000-8000-000000000001";
inline const std::string other_owner = "9f1e2d3c-0000-4000-8000-000000000002";

// A voucher row as the file holds it.
std::string row(const std::string& uuid, const std::string& use_date, const std::string& status,
                const std::string& picker = "Anwohner persönlich", const std::string& row_owner = owner);

class Actions {
public:
    Actions();

    // "config.ini" as the record unit reads it, pointing at the stand-in and the voucher file.
    void write_config(const std::string& api_url);

    // The console lines that run prints (standard output is captured only meanwhile, so that
    // the test's own failure messages still show).
    static std::vector<std::string> console_lines(const std::function<void()>& run);

    testsupport::TempDir dir;
    testsupport::ScopedWorkingDir cwd{dir.path()};
    standin::Server server;
    std::string token;
    std::filesystem::path path = dir / "qrcodes.csv";
};

} // namespace actionstest
