// Random input for the INI reader: every byte sequence either parses or raises ConfigError, and
// whatever parses is written and read back unchanged.
#include "core/config.h"

#include "support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using core::ConfigError;
using core::IniConfig;

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string next()
    {
        return pick(2) == 0 ? mutated(core::default_config().to_text(pick(2) ? "\n" : "\r\n")) : pieces();
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::string piece()
    {
        static const char* const atoms[] = {
            "[API]", "[api]", "[", "]", "[]", "[a]b]", "url", "URL", "key", " = ", "=", ":", " ", "\t", "  ",
            "%", "%%", "%(url)s", "%(key)s", "%(", ")s", "#", ";", "\n", "\n", "\n", "\r\n", "\r", "x", "G:/a.csv",
            "True", "0", "\xC3\xBC", "\xC2\xA0", "\xE2\x80\xA8", "\xEF\xBB\xBF", "\xC3", "\xED\xA0\x80",
            "\xF4\x90\x80\x80", "\xFF",
        };
        switch (pick(12)) {
        case 0:
            return std::string(1, static_cast<char>(pick(256))); // any byte, NUL included
        case 1:
            return std::string(pick(3) ? 1 + pick(200) : 1000 + pick(100000), "x \t%[]=\r"[pick(8)]);
        default:
            return atoms[pick(std::size(atoms))];
        }
    }

    std::string pieces()
    {
        std::string text = pick(3) ? "[S]\n" : "";
        for (size_t n = pick(40); n > 0; --n)
            text += piece();
        return text;
    }

    // A real file, cut short, with bytes changed and pieces put in.
    std::string mutated(std::string text)
    {
        text.resize(pick(text.size() + 1));
        for (size_t n = pick(4); n > 0 && !text.empty(); --n)
            text[pick(text.size())] = static_cast<char>(pick(256));
        for (size_t n = pick(4); n > 0; --n)
            text.insert(pick(text.size() + 1), piece());
        return text;
    }

    std::mt19937 rng_;
};

// Every query either answers or raises ConfigError; a written copy reads back with the same raw values.
void exercise(const IniConfig& config, const std::string& input)
{
    for (const auto& section : config.sections()) {
        for (const auto& key : config.options(section)) {
            for (auto query : {+[](const IniConfig& c, const std::string& s, const std::string& k) { c.get(s, k); },
                               +[](const IniConfig& c, const std::string& s, const std::string& k) { c.getboolean(s, k); },
                               +[](const IniConfig& c, const std::string& s, const std::string& k) { c.getint(s, k); }}) {
                try {
                    query(config, section, key);
                } catch (const ConfigError&) {
                }
            }
        }
    }
    const IniConfig back = IniConfig::parse(config.to_text("\n"));
    ASSERT_EQ(back.sections(), config.sections()) << ::testing::PrintToString(input);
    for (const auto& section : config.sections()) {
        ASSERT_EQ(back.options(section), config.options(section)) << ::testing::PrintToString(input);
        for (const auto& key : config.options(section))
            ASSERT_EQ(back.get_raw(section, key), config.get_raw(section, key)) << ::testing::PrintToString(input);
    }
}

TEST(IniFuzz, EveryInputParsesOrRaisesConfigError)
{
    Generator generate(20240501);
    int parsed = 0, refused = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string input = generate.next();
        std::optional<IniConfig> config;
        try {
            config = IniConfig::parse(input);
        } catch (const ConfigError& e) {
            ASSERT_NE(std::string(e.what()).find("config.ini"), std::string::npos) << e.what();
            ++refused;
            continue;
        }
        ++parsed;
        ASSERT_NO_FATAL_FAILURE(exercise(*config, input));
    }
    // The generator must reach both outcomes, or the test proves little.
    EXPECT_GT(parsed, 300) << refused << " refused";
    EXPECT_GT(refused, 300) << parsed << " parsed";
}

TEST(IniFuzz, FilesOfRandomBytesReadOrRaiseConfigError)
{
    testsupport::TempDir dir;
    Generator generate(7);
    for (int i = 0; i < 300; ++i) {
        const std::string input = generate.next();
        testsupport::write_file(dir / "config.ini", input);
        std::optional<IniConfig> config;
        try {
            config = IniConfig::read_file(dir / "config.ini");
        } catch (const ConfigError&) {
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(exercise(*config, input));
    }
}

} // namespace
