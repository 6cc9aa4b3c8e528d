#include "actions_fixture.h"

#include <sstream>

namespace actionstest {

std::string row(const std::string& uuid, const std::string& use_date, const std::string& status,
                const std::string& picker, const std::string& row_owner)
{
    return uuid + ";" + row_owner + ";2024-03-05T09:07:41.123Z;" + use_date + ";" + status + ";" + picker;
}

Actions::Actions()
{
    server.start();
    token = server.issue_token();
    write_config(server.url());
    testsupport::write_file(dir / "token.txt", token);
}

void Actions::write_config(const std::string& api_url)
{
    testsupport::write_file(dir / "config.ini", "[API]\nurl = " + api_url
                                                    + "\n\n[PROXY]\nhttp = \nhttps = \n\n[DATABASE]\n"
                                                      "path_database = datenbank.csv\npath_qrcodes = qrcodes.csv\n");
}

std::vector<std::string> Actions::console_lines(const std::function<void()>& run)
{
    ::testing::internal::CaptureStdout();
    try {
        run();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        // The capture has to end before the exception travels on, or standard output would stay
        // redirected and the next capture would abort the run.
        throw;
    }
    const std::string text = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace actionstest
