// The application unit's read_config. telva_shell brings every screen with it, so the reader's own
// source is compiled in here against telva_core alone.
#include "shell/app_config.h"

#include "core/config.h"

#include "support.h"

#include <gtest/gtest.h>

namespace {

using testsupport::read_file;
using testsupport::write_file;

class AppConfigTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::ScopedWorkingDir cwd{dir.path()};
};

TEST_F(AppConfigTest, FirstCallWritesDefaultsAndReturnsThem)
{
    const shell::AppConfig c = shell::read_config();
    EXPECT_TRUE(std::filesystem::exists("config.ini"));
    EXPECT_EQ(c.api_url, TELVA_DEFAULT_API_URL);
    EXPECT_EQ(c.proxies, (std::map<std::string, std::string>{{"http", ""}, {"https", ""}}));
    EXPECT_EQ(c.path_qrcodes, "G:/qrcodes.csv");
}

TEST_F(AppConfigTest, TakesStoredValuesAsTheyStand)
{
    const std::string text = "[API]\nURL = https://%(host)s\nhost = h.test\n[PROXY]\nhttp = http://p:1\nhttps =\n"
                             "[DATABASE]\npath_qrcodes = //srv/freigabe/qr 100%%.csv\n";
    write_file("config.ini", text);
    const shell::AppConfig c = shell::read_config();
    EXPECT_EQ(c.api_url, "https://h.test");
    EXPECT_EQ(c.proxies, (std::map<std::string, std::string>{{"http", "http://p:1"}, {"https", ""}}));
    EXPECT_EQ(c.path_qrcodes, "//srv/freigabe/qr 100%.csv");
    EXPECT_EQ(read_file("config.ini"), text);
}

TEST_F(AppConfigTest, MissingValueIsAnErrorNotADefault)
{
    write_file("config.ini", "[API]\nurl = x\n[PROXY]\nhttp =\nhttps =\n[DATABASE]\npath_database = a\n");
    try {
        shell::read_config();
        FAIL() << "no error";
    } catch (const core::ConfigError& e) {
        EXPECT_STREQ(e.what(), "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [DATABASE] keinen "
                               "Schlüssel \"path_qrcodes\".");
    }
}

} // namespace
