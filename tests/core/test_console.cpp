/*
 * Checks how values are turned into console text and how lines reach the output streams. The
 * notation tests compare repr, repr_bytes and pair_of with exact strings. The line tests capture
 * the streams, two of them while two threads print at once, and take the captured text apart, so a
 * torn, lost or doubled line shows up. There the second thread is joined before the capture is
 * read, or late lines would be missing.
 */
#include "core/console.h"

#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace core::console;

// Texts in single quotes, double quotes when only single ones occur inside; escapes for the
// backslash, the quote, control and unprintable characters; printable non-ASCII as it is.
TEST(ConsoleNotation, Texts)
{
    // The text with a NUL byte is given its length, as a plain literal would end at that byte. The
    // literal with \xFF is split in two because a hex escape takes in all hex digits that follow,
    // and the b would be one of them.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"a\\b\tc\nd\re", "'a\\\\b\\tc\\nd\\re'"},
        {std::string("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
        {"Gr\xC3\xBCn \xE2\x82\xAC", "'Gr\xC3\xBCn \xE2\x82\xAC'"},                 // printable stays
        {"\xC2\xA0\xC2\xAD", "'\\xa0\\xad'"},                                       // NBSP, soft hyphen
        {"\xE2\x80\x8B\xE2\x80\xA8\xEE\x80\x80", "'\\u200b\\u2028\\ue000'"},        // format, line sep., private
        {"\xF0\x9F\x98\x80\xF3\xA0\x80\x81", "'\xF0\x9F\x98\x80\\U000e0001'"},      // emoji stays, tag escaped
        {"a\xFF" "b\xC3", "'a\\xffb\\xc3'"},                                        // not UTF-8
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(repr(text), expected);
}

TEST(ConsoleNotation, ByteLiterals)
{
    // Bytes above 0x7F are escaped one by one, so the two bytes of ü become \xc3\xbc where repr of
    // a text keeps the letter.
    const std::pair<std::string, std::string> cases[] = {
        {"", "b''"},
        {"abc", "b'abc'"},
        {"it's", "b\"it's\""},
        {"'\"", "b'\\'\"'"},
        {R"(say "hi")", R"(b'say "hi"')"},
        {R"({"data":null})", R"(b'{"data":null}')"},
        {std::string("\x01\x1f", 2), R"(b'\x01\x1f')"},
        {"\xC3\xBC", "b'\\xc3\\xbc'"},
        {std::string("\\\t\n\r\x00\x7f\xff\"", 8), "b'\\\\\\t\\n\\r\\x00\\x7f\\xff\"'"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(repr_bytes(bytes), expected);
}

TEST(ConsoleNotation, ListsMapsPairsAndValues)
{
    EXPECT_EQ(repr(std::vector<std::string>{}), "[]");
    EXPECT_EQ(repr(std::vector<std::string>{"UUID", "Anrede", "it's"}), "['UUID', 'Anrede', \"it's\"]");
    EXPECT_EQ(repr(std::vector<std::vector<std::string>>{{"a", "b"}, {}, {"c"}}), "[['a', 'b'], [], ['c']]");
    // A vector of pairs prints like a map but keeps its own order, Vorname before Anrede; the
    // std::map below comes out sorted by key.
    EXPECT_EQ(repr(std::vector<std::pair<std::string, std::string>>{{"Vorname", "Eva"}, {"Anrede", ""}}),
              "{'Vorname': 'Eva', 'Anrede': ''}");
    EXPECT_EQ(repr(std::vector<std::pair<std::string, std::string>>{}), "{}");
    EXPECT_EQ(repr(std::map<std::string, std::string>{{"https", ""}, {"http", "p"}}), "{'http': 'p', 'https': ''}");
    EXPECT_EQ(pair_of(repr("x"), repr(1)), "('x', 1)");
    EXPECT_EQ(repr(-42), "-42");
    EXPECT_EQ(repr(true) + repr(false), "TrueFalse");

    // ordered_json keeps the keys as written, z first, whereas plain json sorts them, so b and a
    // change places in the last check.
    const auto answer = nlohmann::ordered_json::parse(
        R"({"z": "b", "n": 3, "t": true, "x": null, "l": [1, "it's"], "f": 1.5, "o": {}})");
    EXPECT_EQ(repr(answer), "{'z': 'b', 'n': 3, 't': True, 'x': None, 'l': [1, \"it's\"], 'f': 1.5, 'o': {}}");
    EXPECT_EQ(repr(nlohmann::json::parse(R"({"b": [], "a": false})")), "{'a': False, 'b': []}");
}

TEST(ConsoleLines, WholeLinesFromBothThreads)
{
    constexpr int per_thread = 2000;
    const std::string long_tail(300, 'x');
    testsupport::StreamCapture capture;
    const auto print = [&](char who) {
        for (int i = 0; i < per_thread; ++i)
            line(std::string(1, who) + std::to_string(i) + " \xC3\xBC" + long_tail);
    };
    std::thread other(print, 'b');
    print('a');
    other.join();
    const std::string out = capture.stop();

    std::istringstream in(out);
    std::set<std::string> seen;
    std::string l;
    int count = 0;
    while (std::getline(in, l)) {
        ++count;
        // The length is tested first: for a line shorter than the tail the subtraction would wrap
        // round and substr would throw.
        ASSERT_TRUE(l.size() > long_tail.size() && l.substr(l.size() - long_tail.size()) == long_tail) << l;
        seen.insert(l);
    }
    EXPECT_EQ(count, 2 * per_thread);
    // Thread letter and number make each line unique, so 4000 lines and 4000 distinct ones mean
    // none was lost or printed twice.
    EXPECT_EQ(seen.size(), size_t(2 * per_thread));
}

TEST(ConsoleLines, ALineWrittenInPiecesStaysWholeWhileAnotherThreadPrints)
{
    constexpr int lines = 300;
    testing::internal::CaptureStdout();
    std::thread other([] {
        for (int i = 0; i < lines; ++i)
            line("b" + std::to_string(i));
    });
    for (int i = 0; i < lines; ++i) {
        // The writer lives for one pass of the loop. No call here ends the line, so the line break
        // must come when it is destroyed.
        LineWriter pieces;
        for (int piece = 0; piece < 20; ++piece)
            pieces.write(piece == 0 ? "a" + std::to_string(i) : std::string(" ") + std::to_string(piece));
    }
    other.join();
    std::istringstream in(testing::internal::GetCapturedStdout());
    const std::string whole = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19";
    int a = 0, b = 0;
    for (std::string l; std::getline(in, l);) {
        if (l[0] == 'a') {
            // Counting up while comparing also checks the order within a thread: the third line
            // with an a has to begin with a2.
            EXPECT_EQ(l, "a" + std::to_string(a++) + whole);
        } else {
            EXPECT_EQ(l, "b" + std::to_string(b++));
        }
    }
    EXPECT_EQ(a, lines);
    EXPECT_EQ(b, lines);
}

TEST(ConsoleLines, ErrorLinesGoToStandardError)
{
    testsupport::StreamCapture capture;
    testsupport::StreamCapture capture_err{stderr};
    error_line("Fehler: \xC3\xBC");
    line("ok");
    EXPECT_EQ(capture_err.stop(), "Fehler: \xC3\xBC\n");
    EXPECT_EQ(capture.stop(), "ok\n");
}

} // namespace
