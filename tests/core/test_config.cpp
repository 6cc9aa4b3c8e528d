/*
 * Checks how INI configuration text is parsed, looked up, changed and written, down to exact file
 * bytes and German error messages. Tests that touch files run in a temporary working directory, so
 * the relative name "config.ini" is a new file for every test. File bytes pass through the system
 * code page before parsing, lookups resolve %(name)s references, and writing replaces the whole
 * text. Expected failures go through config_error(), which turns a thrown ConfigError into a value
 * whose message and location can be compared. The tests of failed writes change process limits or
 * folder rights through scope objects, and these must end before normal writing is checked again.
 */
#include "core/config.h"
#include "core/local8bit.h"

#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
#  include <csignal>
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <unistd.h>
#endif
#ifdef __linux__
#  include <linux/fs.h>
#  include <sys/ioctl.h>
#endif

namespace fs = std::filesystem;
using core::ConfigError;
using core::IniConfig;
using testsupport::read_file;
using testsupport::write_file;

namespace {

// Ends every entry with the line end, the last one included, so a final "" stands for a closing
// blank line: lines({"a", ""}, "\n") gives "a\n\n". The default end is the platform's, which lets
// the result be compared byte for byte with a file the configuration code wrote.
std::string lines(std::initializer_list<const char*> ls, std::string_view end = core::platform_line_end())
{
    std::string out;
    for (const char* l : ls) {
        out += l;
        out += end;
    }
    return out;
}

// The message of the ConfigError that f throws, or a note that it threw none.
template <class F>
ConfigError config_error(F&& f)
{
    // Catches nothing but ConfigError; another exception type leaves the helper and fails the
    // test. When f does not throw, the returned placeholder text differs from every expected
    // message, so the comparison fails with a readable difference.
    try {
        f();
    } catch (const ConfigError& e) {
        return e;
    }
    return ConfigError("(kein Fehler)", "");
}

// Gives each test its own folder as working directory. The tests depend on it because the code
// under test is handed or uses the bare name "config.ini".
class ConfigFileTest : public ::testing::Test {
protected:
    // Has to be declared before cwd, which takes its path. Members are destroyed in reverse order,
    // so the working directory object ends while the folder object still exists.
    testsupport::TempDir dir;
    testsupport::ScopedWorkingDir cwd{dir.path()};
};

// ---- the default file

const std::string default_file = lines({
    "[API]",
    "url = " TELVA_DEFAULT_API_URL,
    "",
    "[PROXY]",
    "http = ",
    "https = ",
    "",
    "[DATABASE]",
    "path_database = G:/datenbank.csv",
    "path_qrcodes = G:/qrcodes.csv",
    "",
    "[WINDOW]",
    "width = 1920",
    "height = 1080",
    "size_set = True",
    "",
    "[USER]",
    "remember = False",
    "username = ",
    "firstname = ",
    "lastname = ",
    "telephone = ",
    "",
});

TEST_F(ConfigFileTest, FirstStartWritesTheDefaultFileByteForByteAndLaterCallsKeepIt)
{
    // Guards the premise: with a file already present, load_config(true) would write nothing and
    // the comparison below would prove nothing.
    ASSERT_FALSE(fs::exists("config.ini"));
    const IniConfig first = core::load_config(true);
    EXPECT_EQ(read_file("config.ini"), default_file);
    // Sections come back in file order, not sorted.
    EXPECT_EQ(first.sections(), (std::vector<std::string>{"API", "PROXY", "DATABASE", "WINDOW", "USER"}));
    EXPECT_EQ(first.get("API", "url"), TELVA_DEFAULT_API_URL);

    // Any later call leaves an existing file as it stands, even one that lacks most of the defaults.
    const std::string edited = lines({"; mine", "[API]", "URL = https://example.test"});
    // The edited file has a comment, an upper-case key and no other sections. A later load that
    // normalised the file or filled in defaults would change these bytes and show in the last
    // check.
    write_file("config.ini", edited);
    for (int i = 0; i < 3; ++i) {
        // False means that nothing was written because a file was there.
        EXPECT_FALSE(core::write_default_config_if_missing());
        EXPECT_EQ(core::load_config(true).get("API", "url"), "https://example.test");
    }
    EXPECT_EQ(read_file("config.ini"), edited);
}

TEST_F(ConfigFileTest, DefaultUrlIsHttpsWithoutPathOrTrailingSlash)
{
    const std::string url = TELVA_DEFAULT_API_URL;
    ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.find('/', 8), std::string::npos) << url;
}

TEST_F(ConfigFileTest, ReadersThatDoNotWriteDefaultsSeeNoSectionsAndNameTheMissingOne)
{
    // Without permission to write defaults, a missing file yields an empty configuration instead
    // of an error. The problem surfaces at the first lookup without a fallback, which then names
    // the missing section.
    const IniConfig config = core::load_config(false);
    EXPECT_TRUE(config.sections().empty());
    EXPECT_FALSE(fs::exists("config.ini"));
    EXPECT_STREQ(config_error([&] { config.get("API", "url"); }).what(),
                 "Die Konfigurationsdatei \"config.ini\" enthält keinen Abschnitt [API].");
    // Readers with a fallback get it.
    EXPECT_FALSE(config.getboolean("USER", "remember", false));
    // A fallback covers a missing section as well as a missing key.
    EXPECT_EQ(config.get("USER", "username", ""), "");
}

TEST_F(ConfigFileTest, FileWithoutWindowSectionStaysWithoutIt)
{
    // This file has no [USER] either. Defaults serve a missing file and are not merged into an
    // existing one, so code that needs such a section must cope with its absence.
    const std::string text = lines({"[API]", "url = x", "[PROXY]", "http =", "https =", "[DATABASE]",
                                    "path_database = a", "path_qrcodes = b"});
    write_file("config.ini", text);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(core::load_config(true).has_section("WINDOW"));
    EXPECT_EQ(read_file("config.ini"), text);
}

// ---- reading

struct ValueCase {
    const char* name;
    // A complete configuration text, parsed from memory without touching a file.
    const char* text;
    const char* section;
    const char* key;
    // The value after references and doubled percent signs have been resolved, not the raw text.
    const char* value;
};

// Test listings show the case's name instead of its bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// Runs one parse and one lookup per table row, so a failing row is reported under its own name
// without stopping the others.
class ValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, Reads)
{
    const ValueCase& c = GetParam();
    const IniConfig config = IniConfig::parse(c.text);
    EXPECT_EQ(config.get(c.section, c.key), c.value) << c.text;
}

// Two groups need care. A line indented deeper than its key continues the value, while one at the
// same indentation starts a new key: in "  k = a\n  j = b", j is a key. References resolve
// recursively before "%%" is reduced: in ReferenceChain c gives "x", b gives "x!" and a gives
// "x!%". The lambda turns the name field into part of the test name, so it must be unique and free
// of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ValueTest, ::testing::Values(
    ValueCase{"UpperCaseKeyIsFoundInLowerCase", "[API]\nURL = https://a.test\n", "API", "url", "https://a.test"},
    ValueCase{"LookupIgnoresCase", "[API]\nurl = x\n", "API", "Url", "x"},
    ValueCase{"ColonDelimiter", "[API]\nurl: x\n", "API", "url", "x"},
    ValueCase{"BlanksAroundKeyAndValueGo", "[API]\n  url \t=   x y \t\n", "API", "url", "x y"},
    ValueCase{"FirstDelimiterSplits", "[A]\nk = a=b:c\n", "A", "k", "a=b:c"},
    ValueCase{"ColonBeforeEquals", "[A]\nk: a=b\n", "A", "k", "a=b"},
    ValueCase{"EmptyValue", "[PROXY]\nhttp =\n", "PROXY", "http", ""},
    ValueCase{"CommentLinesSkipped", "# top\n[A]\n; c\n  # indented\nk = v\n", "A", "k", "v"},
    ValueCase{"HashInsideValueStays", "[A]\nk = a # b ; c\n", "A", "k", "a # b ; c"},
    ValueCase{"MultiLineValue", "[A]\nk = a\n  b\n\tc\nj = d\n", "A", "k", "a\nb\nc"},
    ValueCase{"MultiLineKeepsInnerEmptyLinesDropsTrailing", "[A]\nk = a\n\n  b\n\n\nj = d\n", "A", "k", "a\n\nb"},
    ValueCase{"MultiLineSkipsComments", "[A]\nk = a\n# c\n  b\n", "A", "k", "a\nb"},
    ValueCase{"MultiLineFromEmptyFirstLine", "[A]\nk =\n  b\n", "A", "k", "\nb"},
    ValueCase{"IndentedKeysAreKeys", "[A]\n  k = a\n  j = b\n", "A", "j", "b"},
    ValueCase{"DoublePercentIsOnePercent", "[A]\nk = 100%% sicher\n", "A", "k", "100% sicher"},
    ValueCase{"Reference", "[A]\nhost = h.test\nurl = https://%(host)s/x\n", "A", "url", "https://h.test/x"},
    ValueCase{"ReferenceNameInAnyCase", "[A]\nhost = h\nurl = %(HOST)s\n", "A", "url", "h"},
    ValueCase{"ReferenceChain", "[A]\na = %(b)s%%\nb = %(c)s!\nc = x\n", "A", "a", "x!%"},
    ValueCase{"CrLfLineEnds", "[API]\r\nurl = x\r\n\r\n[B]\r\nk = y\r\n", "B", "k", "y"},
    ValueCase{"LoneCrLineEnds", "[API]\rurl = x\r[B]\rk = y\r", "API", "url", "x"},
    ValueCase{"NoFinalLineEnd", "[API]\nurl = x", "API", "url", "x"},
    ValueCase{"ByteOrderMarkIgnored", "\xEF\xBB\xBF[API]\nurl = x\n", "API", "url", "x"},
    ValueCase{"UnicodeKeyLowerCased", "[A]\nSTRASSE\xC3\x9C = Gr\xC3\xBCn\n", "A", "strasse\xC3\xBC", "Gr\xC3\xBCn"},
    ValueCase{"SectionNameToTheLastBracket", "[a]b]\nk = v\n", "a]b", "k", "v"},
    ValueCase{"TextAfterSectionHeaderIgnored", "[API] ; note\nurl = x\n", "API", "url", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Section names must match exactly, while keys are found in any case: [api] is not [API], but its
// "url" answers to "URL". Options keep file order too, hence b before a.
TEST(IniConfig, SectionNamesAreCaseSensitiveAndOrderIsKept)
{
    const IniConfig config = IniConfig::parse("[api]\nurl = x\n[Z]\nb = 1\na = 2\n[A]\n");
    EXPECT_FALSE(config.has_section("API"));
    EXPECT_TRUE(config.has_option("api", "URL"));
    EXPECT_EQ(config.sections(), (std::vector<std::string>{"api", "Z", "A"}));
    EXPECT_EQ(config.options("Z"), (std::vector<std::string>{"b", "a"}));
    EXPECT_STREQ(config_error([&] { config.get("API", "url"); }).what(),
                 "Die Konfigurationsdatei \"config.ini\" enthält keinen Abschnitt [API].");
}

struct ErrorCase {
    // Becomes part of the test name, so it must be a unique identifier.
    const char* name;
    const char* text;
    // When it is set, get_key must be set too, since both go to the lookup and to the checks of
    // the error's fields.
    const char* get_section; // nullptr: parsing itself fails
    const char* get_key;
    // The complete text, not a fragment; any change to the wording of a message has to be repeated
    // here.
    const char* message;
};

// GoogleTest finds this overload through argument-dependent lookup, so it has to stay in the
// namespace of ErrorCase.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Covers failures of parsing and of lookup with one body, told apart by whether the row names a
// section.
class ErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTest, RaisesConfigErrorNamingWhere)
{
    const ErrorCase& c = GetParam();
    // Parsing and lookup share one lambda, so whichever of them throws ends up in e.
    const ConfigError e = config_error([&] {
        const IniConfig config = IniConfig::parse(c.text, "config.ini");
        if (c.get_section)
            config.get(c.get_section, c.get_key);
    });
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.file(), "config.ini");
    // Rows that fail while parsing check the message and file alone; the section and key of such
    // an error are not pinned here.
    if (c.get_section) {
        EXPECT_EQ(e.section(), c.get_section);
        EXPECT_EQ(e.key(), c.get_key);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorTest, ::testing::Values(
    ErrorCase{"MissingKey", "[API]\nadresse = x\n", "API", "url",
              "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [API] keinen Schlüssel \"url\"."},
    ErrorCase{"DuplicateSection", "[API]\nurl = a\n[B]\n[API]\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält den Abschnitt [API] mehrfach (erneut in Zeile 4)."},
    ErrorCase{"DuplicateKeyInAnyCase", "[API]\nurl = a\nURL = b\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [API] den Schlüssel \"url\" mehrfach "
              "(erneut in Zeile 3)."},
    ErrorCase{"EntryBeforeFirstSection", "url = x\n[API]\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält in Zeile 1 einen Eintrag vor der ersten "
              "Abschnittsüberschrift in eckigen Klammern."},
    ErrorCase{"LineWithoutDelimiter", "[API]\nurl = x\nhallo\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [API] in Zeile 3 eine Zeile ohne \"=\" "
              "oder \":\"."},
    ErrorCase{"EmptyKey", "[API]\n = x\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [API] in Zeile 2 einen Eintrag ohne "
              "Schlüssel."},
    ErrorCase{"EmptyBracketsAreNoHeader", "[]\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält in Zeile 1 einen Eintrag vor der ersten "
              "Abschnittsüberschrift in eckigen Klammern."},
    ErrorCase{"InvalidUtf8", "[API]\nurl = \xC3(\n", nullptr, nullptr,
              "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [API] in Zeile 2 ungültige Zeichen (kein "
              "UTF-8)."},
    ErrorCase{"StrayPercent", "[API]\nurl = 100%\n", "API", "url",
              "Der Wert des Schlüssels \"url\" im Abschnitt [API] der Konfigurationsdatei \"config.ini\" enthält ein "
              "Prozentzeichen, das weder als \"%%\" noch als Verweis \"%(name)s\" geschrieben ist."},
    ErrorCase{"IncompleteReference", "[API]\nurl = %(host)\n", "API", "url",
              "Der Wert des Schlüssels \"url\" im Abschnitt [API] der Konfigurationsdatei \"config.ini\" enthält ein "
              "Prozentzeichen, das weder als \"%%\" noch als Verweis \"%(name)s\" geschrieben ist."},
    ErrorCase{"StrayPercentInReferencedValue", "[API]\nurl = %(a)s\na = 5%\n", "API", "url",
              "Der Wert des Schlüssels \"url\" im Abschnitt [API] der Konfigurationsdatei \"config.ini\" enthält ein "
              "Prozentzeichen, das weder als \"%%\" noch als Verweis \"%(name)s\" geschrieben ist."},
    ErrorCase{"MissingReference", "[API]\nurl = %(host)s\n[B]\nhost = h\n", "API", "url",
              "Der Wert des Schlüssels \"url\" im Abschnitt [API] der Konfigurationsdatei \"config.ini\" verweist auf "
              "den Schlüssel \"host\", den es in diesem Abschnitt nicht gibt."},
    ErrorCase{"ReferenceLoop", "[API]\nurl = %(b)s\nb = %(url)s\n", "API", "url",
              "Der Wert des Schlüssels \"url\" im Abschnitt [API] der Konfigurationsdatei \"config.ini\" enthält zu "
              "tief verschachtelte Verweise (mehr als 10 Ebenen), etwa einen Verweis auf sich selbst."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniConfig, BooleansAndIntegers)
{
    struct Case {
        const char* value;
        int boolean; // 1 true, 0 false, -1 invalid
    };
    // Words count in any case, but the whole value must match: "true!" is refused, as are the
    // empty value, the German "ja" and numbers other than 0 and 1.
    for (const Case& c : {Case{"1", 1}, Case{"yes", 1}, Case{"TRUE", 1}, Case{"On", 1}, Case{"True", 1},
                          Case{"0", 0}, Case{"no", 0}, Case{"False", 0}, Case{"OFF", 0}, Case{"", -1},
                          Case{"ja", -1}, Case{"2", -1}, Case{"true!", -1}}) {
        const IniConfig config = IniConfig::parse(std::string("[WINDOW]\nsize_set = ") + c.value + "\n");
        if (c.boolean < 0) {
            const ConfigError e = config_error([&] { config.getboolean("WINDOW", "size_set"); });
            EXPECT_EQ(e.key(), "size_set") << c.value;
            EXPECT_NE(std::string(e.what()).find("kein Wahrheitswert"), std::string::npos) << e.what();
            // A fallback covers a missing key, never an invalid value.
            EXPECT_THROW(config.getboolean("WINDOW", "size_set", true), ConfigError);
        } else {
            EXPECT_EQ(config.getboolean("WINDOW", "size_set"), c.boolean == 1) << c.value;
        }
    }
    // The refused values differ in kind: d has a blank between digits, e an exponent, f is empty,
    // g has 20 digits and exceeds even 64 bits, and h is hexadecimal. None may be cut to a leading
    // number, so "19 20" must not become 19.
    const IniConfig ints = IniConfig::parse("[W]\na = 1920\nb = -5\nc = +7\nd = 19 20\ne = 1e3\nf =\n"
                                            "g = 99999999999999999999\nh = 0x10\n");
    EXPECT_EQ(ints.getint("W", "a"), 1920);
    EXPECT_EQ(ints.getint("W", "b"), -5);
    EXPECT_EQ(ints.getint("W", "c"), 7);
    for (const char* bad : {"d", "e", "f", "g", "h"})
        EXPECT_THROW(ints.getint("W", bad), ConfigError) << bad;
    EXPECT_STREQ(config_error([&] { ints.getint("W", "d"); }).what(),
                 "Die Konfigurationsdatei \"config.ini\" enthält im Abschnitt [W] beim Schlüssel \"d\" den Wert "
                 "\"19 20\", der keine ganze Zahl ist.");
}

// ---- changing and writing

TEST(IniConfig, SetAndWriteFormat)
{
    // Starts with an upper-case key, a continued value and a section without keys, so that the
    // written text shows how each is normalised.
    IniConfig config = IniConfig::parse("[A]\nK = 1\nm = x\n  y\n[B]\n");
    config.set("A", "K", "2");          // replaces in place
    config.set("A", "Neu", "");         // appended, lower case
    config.set("B", "p", "50%% von %(q)s");
    config.add_section("C");
    // Mixes the three kinds of line end. Each counts as one break, so this is a value of four
    // lines, not five.
    config.set("C", "multi", "a\nb\r\nc\rd");
    // Continuation lines are written with a tab, because without indentation they would be read as
    // new entries. The requested line end is used inside values too, and a blank line closes each
    // section, the last one included.
    EXPECT_EQ(config.to_text("\r\n"), "[A]\r\nk = 2\r\nm = x\r\n\ty\r\nneu = \r\n\r\n"
                                      "[B]\r\np = 50%% von %(q)s\r\n\r\n"
                                      "[C]\r\nmulti = a\r\n\tb\r\n\tc\r\n\td\r\n\r\n");
    // What is written reads back as it was set.
    const IniConfig back = IniConfig::parse(config.to_text("\n"));
    EXPECT_EQ(back.get("C", "multi"), "a\nb\nc\nd");
    // Read raw because [B] has no key "q": get() would try to resolve the reference and raise an
    // error.
    EXPECT_EQ(back.get_raw("B", "p"), "50%% von %(q)s");
    EXPECT_EQ(back.get("A", "neu"), "");
}

TEST(IniConfig, SetRefusesWhatCouldNotBeReadBack)
{
    IniConfig config = IniConfig::parse("[USER]\n");
    // A percent sign is accepted only as "%%" or as a complete %(name)s with a name that is not
    // empty. "%(x)" lacks the final s, "%(x)d" ends in another letter and "%()s" names nothing.
    for (const char* bad : {"5%", "%", "%(x)", "%(x)d", "%()s", "a%b"}) {
        const ConfigError e = config_error([&] { config.set("USER", "username", bad); });
        EXPECT_EQ(e.key(), "username") << bad;
        EXPECT_NE(std::string(e.what()).find("kann nicht gespeichert werden"), std::string::npos) << e.what();
    }
    // Six refused calls must leave no trace, not even an empty key.
    EXPECT_FALSE(config.has_option("USER", "username"));
    // Only the form is checked here: "%(x)s" passes although [USER] has no key "x", and would fail
    // later on reading. In "%%(x)" the doubled sign comes first, which leaves "(x)" as plain text.
    for (const char* good : {"%%", "%(x)s", "100%%", "%%(x)", "%(a%%)s"})
        EXPECT_NO_THROW(config.set("USER", "username", good)) << good;
    // Setting a key does not create its section; callers have to add it first, and adding it twice
    // is an error as well.
    EXPECT_STREQ(config_error([&] { config.set("WINDOW", "size_set", "True"); }).what(),
                 "Die Konfigurationsdatei \"config.ini\" enthält keinen Abschnitt [WINDOW].");
    EXPECT_STREQ(config_error([&] { config.add_section("USER"); }).what(),
                 "Die Konfigurationsdatei \"config.ini\" enthält den Abschnitt [USER] bereits.");
}

TEST_F(ConfigFileTest, SettingOneKeyRewritesTheWholeFile)
{
    // Mixes line ends, comments, key case and delimiters on purpose. Writing goes through the
    // parsed form, so comments are lost, keys turn lower case, ":" becomes " = " and all lines get
    // the platform's end.
    write_file("config.ini", "# Arbeitsplatz 3\r\n[API]\r\nURL = https://a.test\r\n; alt\r\n"
                             "[WINDOW]\nWidth: 800\nsize_set = 0\n");
    IniConfig config = IniConfig::read_file("config.ini");
    EXPECT_FALSE(config.getboolean("WINDOW", "size_set"));
    config.set("WINDOW", "size_set", "True");
    config.write_file("config.ini");
    EXPECT_EQ(read_file("config.ini"),
              lines({"[API]", "url = https://a.test", "", "[WINDOW]", "width = 800", "size_set = True", ""}));
}

TEST_F(ConfigFileTest, ReadingAFileThatCannotBeReadOrDecoded)
{
    // A directory of that name exists but cannot be read as a file. Loading with defaults allowed
    // must report this rather than treat the configuration as missing.
    fs::create_directory("config.ini");
    EXPECT_STREQ(config_error([] { core::load_config(true); }).what(),
                 "Die Konfigurationsdatei \"config.ini\" kann nicht gelesen werden.");
    // The next part needs a regular file under the same name.
    fs::remove("config.ini");

#ifndef _WIN32 // every byte is a character of code page 1252; the Windows tests check it there
    // Not text of the code page (here UTF-8): the line is named, nothing is guessed.
    write_file("config.ini", "[API]\nurl = x\nhttp = \xFF\xFE\n");
    // The message gives a line but no section, unlike the parser's own complaint about invalid
    // UTF-8 in the table above.
    const ConfigError e = config_error([] { IniConfig::read_file("config.ini"); });
    EXPECT_STREQ(e.what(), "Die Konfigurationsdatei \"config.ini\" enthält in Zeile 3 Zeichen, die in der Codepage "
                           "des Systems nicht gültig sind.");
#endif
}

TEST_F(ConfigFileTest, TextIsInTheSystemCodePage)
{
#ifdef _WIN32
    GTEST_SKIP() << "the code page is 1252 there; the Windows tests check it";
#endif
    // Tests run in a UTF-8 locale, whose code page is UTF-8.
    const std::string umlauts = "Gr\xC3\xBCn\xC3\x9F";
    // With UTF-8 as the code page both directions hand valid text through unchanged.
    EXPECT_EQ(core::local8bit::decode(umlauts), umlauts);
    EXPECT_EQ(core::local8bit::encode(umlauts), umlauts);
    EXPECT_EQ(core::local8bit::decode("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx"); // byte for byte, mark included
    // Four ways to break UTF-8: a byte that cannot occur in it, a sequence cut short, an encoded
    // surrogate half (U+D800) and an overlong form of "/". All give nullopt instead of a partly
    // converted text.
    for (const char* bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
        EXPECT_EQ(core::local8bit::decode(bad), std::nullopt) << bad;
        EXPECT_EQ(core::local8bit::encode(bad), std::nullopt) << bad;
    }

    // Follows the umlauts through a real file, so encoding on writing and decoding on reading are
    // tested together.
    IniConfig config = core::default_config();
    config.set("USER", "firstname", umlauts);
    config.write_file("config.ini");
    EXPECT_EQ(IniConfig::read_file("config.ini").get("USER", "firstname"), umlauts);
}

// ---- failed writes keep the old file

std::vector<std::string> folder_entries(const fs::path& dir)
{
    // Iteration order of a directory is unspecified, so the names are sorted to make them
    // comparable. Listing the whole folder also reveals temporary files left behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ConfigFileTest, ValueTheCodePageCannotHoldIsRefusedAndTheOldFileStays)
{
    core::load_config(true);
    IniConfig config = IniConfig::read_file("config.ini");
    // The lone byte is invalid in UTF-8, yet set() accepts it. The refusal comes from
    // write_file(), which still has to name the section and key at fault.
    config.set("USER", "firstname", "J\xFCrgen"); // not text of the code page
    const ConfigError e = config_error([&] { config.write_file("config.ini"); });
    EXPECT_EQ(e.section(), "USER");
    EXPECT_EQ(e.key(), "firstname");
    EXPECT_NE(std::string(e.what()).find("Codepage"), std::string::npos) << e.what();
    // The value must be refused before the existing file is touched.
    EXPECT_EQ(read_file("config.ini"), default_file);
}

#ifndef _WIN32
// No file of this process may grow beyond the limit while it lives: a longer write fails for
// real (EFBIG), also for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Has to come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // which would take the whole test run with it.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limited = old_;
        // Lowers the soft limit and keeps the hard one. An unprivileged process may raise its soft
        // limit again up to the hard limit, which the destructor relies on.
        limited.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes first and the handler second, so at no moment does the default action
        // meet the low limit.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A constructor can report failure only by throwing, so tests must assert this first; without
    // the limit the write would succeed and the test would mislead.
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
    bool ok_ = false;
};

// A folder in which no file can be created or renamed while the files in it stay writable: read
// only for a normal user, immutable for root (who may write to read-only folders).
class FolderWithoutNewFiles {
public:
    explicit FolderWithoutNewFiles(fs::path dir) : dir_(std::move(dir))
    {
        // Permission bits do not stop root from creating files, so root needs the other branch.
        if (geteuid() != 0) {
            // Without the write bit no entry can be added or renamed. The execute bit stays
            // because opening "config.ini" inside the folder requires it; writing to that file
            // depends on its own permissions.
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
            read_only_ = true;
        } else {
#ifdef __linux__
            // The flag calls work on an open descriptor. It is kept until destruction, where the
            // same folder has to be made changeable again.
            fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            // Reads the present flags first, so that setting one more leaves the others as they
            // are.
            if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                // Fails on file systems without this flag or without the needed privilege. The
                // member then stays false and holds() tells the test that the folder is not
                // closed.
                immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
            }
#endif
        }
    }
    // Undoes just what the constructor achieved. It must run before the fixture removes the
    // folder, which holds because a local object of the test dies before the fixture's members.
    ~FolderWithoutNewFiles()
    {
        if (read_only_)
            fs::permissions(dir_, fs::perms::owner_all);
#ifdef __linux__
        int flags = 0;
        if (immutable_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0)
            ::close(fd_);
#endif
    }

    // Whether creating a file in the folder really fails.
    bool holds() const
    {
        // Tries a real creation instead of relying on the flags set above, since either method can
        // be without effect for a given user or file system.
        const fs::path probe = dir_ / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return true;
        ::close(fd);
        // The folder turned out to be open, so the probe has to go or it would show up in later
        // listings.
        fs::remove(probe);
        return false;
    }

private:
    fs::path dir_;
    bool read_only_ = false;
    bool immutable_ = false;
    // Stays -1 for a normal user and when opening the folder failed, so the destructor closes
    // nothing.
    int fd_ = -1;
};

// Shared by both tests of failed writes: the user reads the same promise whether the text went to
// a new file or over the old one.
const std::string unchanged_message =
    "Die Konfigurationsdatei \"config.ini\" kann nicht geschrieben werden; die bisherige Datei bleibt unverändert.";

TEST_F(ConfigFileTest, FailedWriteKeepsTheOldFileAndLeavesNothingBehind)
{
    core::load_config(true);
    IniConfig config = IniConfig::read_file("config.ini");
    // With 4000 characters in one value the text far exceeds the limit of 1024 bytes set below.
    config.set("USER", "username", std::string(4000, 'x'));
    {
        // The inner block ends the limit before the file is checked and before the retry, which
        // would otherwise fail again.
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        const ConfigError e = config_error([&] { config.write_file("config.ini"); });
        EXPECT_STREQ(e.what(), unchanged_message.c_str());
    }
    EXPECT_EQ(read_file("config.ini"), default_file);
    // Nothing but the old file may remain, so a partly written helper file must have been removed.
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.ini"});
    // The same object writes fine once the cause is gone.
    config.write_file("config.ini");
    EXPECT_EQ(IniConfig::read_file("config.ini").get("USER", "username"), std::string(4000, 'x'));
}

// Where the user may change "config.ini" but create nothing beside it, the file is rewritten in
// place; a rewrite that fails there puts the old bytes back instead of leaving a cut file.
TEST_F(ConfigFileTest, FolderWithoutNewFilesIsWrittenInPlaceAndAFailedWriteRestoresTheOldBytes)
{
    // The file has to exist before the folder is closed, since nothing can be created in it
    // afterwards.
    core::load_config(true);
    IniConfig config = IniConfig::read_file("config.ini");
    config.set("USER", "username", "erika");
    // An independent copy made after "erika" was set. The later failure therefore concerns other
    // text than what is on disk by then.
    IniConfig longer = config;
    longer.set("USER", "firstname", std::string(4000, 'x'));

    FolderWithoutNewFiles locked(dir.path());
    // Skips instead of failing, because some systems offer no way to close a folder to root.
    if (!locked.holds())
        GTEST_SKIP() << "no folder here refuses new files to this user (root without an immutable flag)";

    config.write_file("config.ini");
    // Kept as the reference for the failing write: the old bytes to restore are these, not the
    // default file.
    const std::string written = read_file("config.ini");
    EXPECT_EQ(IniConfig::read_file("config.ini").get("USER", "username"), "erika");
    EXPECT_EQ(written, config.to_text(core::platform_line_end()));

    {
        // Fits in place up to 1024 bytes, then the write fails halfway.
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.ok());
        const ConfigError e = config_error([&] { longer.write_file("config.ini"); });
        EXPECT_STREQ(e.what(), unchanged_message.c_str());
    }
    // The old bytes had to be put back while the limit was still in force, which works because
    // they are far shorter than 1024 bytes.
    EXPECT_EQ(read_file("config.ini"), written);

    // A shorter text leaves no tail of the longer one behind.
    IniConfig shorter = core::default_config();
    // The default text is five bytes shorter than the one on disk, which has "erika" as user name.
    // Without truncation those five bytes of old text would remain at the end.
    shorter.write_file("config.ini");
    EXPECT_EQ(read_file("config.ini"), default_file);
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"config.ini"});
}
#endif

TEST_F(ConfigFileTest, ReaderOnAnotherThreadNeverSeesAHalfWrittenFile)
{
    IniConfig short_file = core::default_config();
    IniConfig long_file = core::default_config();
    // The two versions differ in one value, empty against 20000 characters. A name of any other
    // length can only come from a mixture or a cut file.
    long_file.set("USER", "username", std::string(20000, 'n'));
    // Written before the reader starts, so that it does not meet a missing file and count that as
    // an error.
    short_file.write_file("config.ini");

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done) {
            try {
                const IniConfig c = IniConfig::read_file("config.ini");
                const std::string name = c.get("USER", "username");
                // Looks at both ends of the file: the URL stands in the first section and the user
                // name in the last.
                if (!(name.empty() || name.size() == 20000) || c.get("API", "url") != TELVA_DEFAULT_API_URL)
                    ++bad;
            } catch (const ConfigError&) {
                // A cut file may also fail to parse or lack a section, so an exception counts as a
                // bad read too.
                ++bad;
            }
            ++reads;
        }
    });
    for (int i = 0; i < 60; ++i)
        (i % 2 ? short_file : long_file).write_file("config.ini");
    // Let the reader finish some reads even on a slow machine.
    while (reads < 50)
        std::this_thread::yield();
    // The flag ends the loop, and joining before the check ensures that the last read has been
    // counted.
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// ---- the shared reader of every unit

TEST_F(ConfigFileTest, ProxiesAlwaysHoldBothKeys)
{
    write_file("config.ini", lines({"[PROXY]", "http =", "https = http://proxy.test:3128"}));
    const auto proxies = core::read_proxies(core::load_config(false));
    // An empty proxy stays in the map as "", so callers find both keys and have to treat the empty
    // text as no entry themselves.
    EXPECT_EQ(proxies, (std::map<std::string, std::string>{{"http", ""}, {"https", "http://proxy.test:3128"}}));

    // A missing key, unlike an empty one, is an error that names "http".
    write_file("config.ini", lines({"[PROXY]", "https = x"}));
    const ConfigError e = config_error([] { core::read_proxies(core::load_config(false)); });
    EXPECT_EQ(e.section(), "PROXY");
    EXPECT_EQ(e.key(), "http");
}

TEST_F(ConfigFileTest, EachLoadSeesTheFileAsItStandsNow)
{
    const IniConfig before = core::load_config(true);
    IniConfig changed = before;
    changed.set("DATABASE", "path_qrcodes", "H:/neu.csv");
    changed.write_file("config.ini");
    // A loaded configuration is a snapshot: neither changing its copy nor rewriting the file
    // reaches it. The next check shows that a new load reads the file again.
    EXPECT_EQ(before.get("DATABASE", "path_qrcodes"), "G:/qrcodes.csv");
    EXPECT_EQ(core::load_config(false).get("DATABASE", "path_qrcodes"), "H:/neu.csv");
}

} // namespace

// ---- the writers of a few keys

TEST_F(ConfigFileTest, SettingValuesReadsAddsTheSectionWhenMissingAndKeepsEverythingElse)
{
    struct Case {
        const char* name;
        // Holds the text on disk before the call.
        std::optional<std::string> file; // nullopt: no file
        // Written with a single "%" for legibility; the loop below doubles it before comparing
        // with the file.
        std::string expected;
    };
    // Without a file only the given section is created, not the defaults. In the last case the
    // keys keep the order of the file, username before remember, although the call names them the
    // other way round.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, lines({"[USER]", "remember = True", "username = 50% Rabatt", ""})},
        {"no section USER", "[API]\nurl = x\n",
         lines({"[API]", "url = x", "", "[USER]", "remember = True", "username = 50% Rabatt", ""})},
        {"keys replaced in place, others kept",
         "# alt\n[USER]\nUSERNAME = alt\nfirstname = Erika\nremember = False\n[WINDOW]\nsize_set = 0\n",
         lines({"[USER]", "username = 50% Rabatt", "firstname = Erika", "remember = True", "", "[WINDOW]",
                "size_set = 0", ""})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case wrote; otherwise the case without a file would find one.
        fs::remove("config.ini");
        if (c.file)
            write_file("config.ini", *c.file);
        testsupport::StreamCapture out;
        // Takes plain text, so "50% Rabatt" is allowed here although IniConfig::set() refuses a
        // lone percent sign.
        core::set_config_values("USER", {{"remember", "True"}, {"username", "50% Rabatt"}});
        // Values the code page can hold must produce no output at all.
        EXPECT_EQ(out.stop(), "");
        // "%" is doubled in the file, so that it reads back as given.
        std::string expected = c.expected;
        // Turns "50%" into "50%%", the form in which a literal percent sign is stored.
        expected.replace(expected.find("50%"), 3, "50%%");
        EXPECT_EQ(read_file("config.ini"), expected);
        EXPECT_EQ(IniConfig::read_file("config.ini").get("USER", "username"), "50% Rabatt");
    }
}

TEST_F(ConfigFileTest, ACharacterTheCodePageCannotHoldIsStoredAsAQuestionMarkWithOneLinePerKey)
{
    // Must live until the end of the test, because reading the file back needs the same code page
    // as writing it. Unlike IniConfig::write_file(), which refuses such values,
    // set_config_values() stores a replacement and says so.
    core::local8bit::testing::ScopedLatin1CodePage latin1;
    testsupport::StreamCapture out;
    core::set_config_values("USER", {{"firstname", "Łukasz"}, {"lastname", "Müller"}, {"telephone", "☎ 0761 ✆"}});
    // One line per affected key, not per character: telephone loses two symbols but is reported
    // once, and lastname is not mentioned.
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "Der Wert des Schlüssels \"firstname\" im Abschnitt [USER] der Konfigurationsdatei "
                               "\"config.ini\" enthält Zeichen, die die Codepage des Systems nicht darstellen kann; sie "
                               "wurden als \"?\" gespeichert.",
                               "Der Wert des Schlüssels \"telephone\" im Abschnitt [USER] der Konfigurationsdatei "
                               "\"config.ini\" enthält Zeichen, die die Codepage des Systems nicht darstellen kann; sie "
                               "wurden als \"?\" gespeichert."}));
    const IniConfig config = IniConfig::read_file("config.ini");
    EXPECT_EQ(config.get("USER", "firstname"), "?ukasz");
    EXPECT_EQ(config.get("USER", "lastname"), "Müller"); // Latin-1 holds the umlaut
    EXPECT_EQ(config.get("USER", "telephone"), "? 0761 ?");
    // Compares raw bytes: the umlaut is the single Latin-1 byte FC on disk, not the two bytes of
    // UTF-8.
    EXPECT_EQ(read_file("config.ini"), lines({"[USER]", "firstname = ?ukasz", "lastname = M\xFCller",
                                              "telephone = ? 0761 ?", ""}));
}

TEST(Local8bit, FitReplacesOnlyWhatTheCodePageLacks)
{
    core::local8bit::testing::ScopedLatin1CodePage latin1;
    struct Case {
        const char* text;
        // Still UTF-8, not converted to the code page: "Grüße" comes back as it went in.
        const char* fitted;
        bool replaced;
    };
    // One "?" stands for a whole character, however many bytes it has: three for the euro sign,
    // four for the emoji. A byte that is not valid UTF-8 is replaced by itself, so "J\xFCrgen"
    // keeps its other letters.
    for (const Case& c : {Case{"Grüße", "Grüße", false}, Case{"", "", false}, Case{"a€b", "a?b", true},
                          Case{"😀x", "?x", true}, Case{"J\xFCrgen", "J?rgen", true}}) {
        // Starts as true so that fit() has to write false itself when nothing was replaced.
        bool replaced = true;
        EXPECT_EQ(core::local8bit::fit(c.text, replaced), c.fitted) << c.text;
        EXPECT_EQ(replaced, c.replaced) << c.text;
    }
}
