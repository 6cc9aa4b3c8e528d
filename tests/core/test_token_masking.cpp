// A login answer's body as the console shows it: no token in any shape of answer.

#include "core/webservice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A body that parses as JSON is masked at any depth and written out again without blanks; any
// other text is searched for the quoted key and keeps its spacing around the mask.
TEST(TokenMasking, EveryJwtAtAnyDepthAndAfterEveryJwtKeyInText)
{
    struct Case {
        const char* name;
        std::string body, shown;
    };
    // The value's type does not matter: the number 7 becomes "***" too. A token cut off before its
    // closing quote gets one with the mask, so {"jwt": "eyJ.geh turns into {"jwt": "***".
    const Case cases[] = {
        {"nested member", R"({"data": {"jwt": "eyJ.geheim"}})", R"({"data":{"jwt":"***"}})"},
        {"in arrays", R"([{"jwt": "eyJ.geheim"}, {"x": [{"jwt": 7}]}])", R"([{"jwt":"***"},{"x":[{"jwt":"***"}]}])"},
        {"JSON kept in a text", R"({"message": "{\"jwt\":\"eyJ.geheim\"}"})", R"({"message":"{\"jwt\":\"***\"}"})"},
        {"cut off after the token", R"({"jwt":"eyJ.geheim","user":{"fi)", R"({"jwt":"***","user":{"fi)"},
        {"cut off inside the token", R"({"jwt": "eyJ.geh)", R"({"jwt": "***")"},
        {"a quote inside the value", R"({"jwt":"ab\"geheim","x":1)", R"({"jwt":"***","x":1)"},
        {"bare value", R"(Fehler "jwt" : eyJ.geheim, sonst nichts)", R"(Fehler "jwt" : "***", sonst nichts)"},
        {"two of them", R"("jwt":"geheim1" und "jwt":"geheim2")", R"("jwt":"***" und "jwt":"***")"},
        {"escaped quotes in text", R"(<pre>{\"jwt\":\"eyJ.geheim\"}</pre>)", R"(<pre>{\"jwt\":\"***\"}</pre>)"},
        // Nothing to mask: as received.
        {"no token", R"({"error": "Unauthorized"})", R"({"error": "Unauthorized"})"},
        {"jwt only as a word", "jwt=abc und \"jwt\" allein", "jwt=abc und \"jwt\" allein"},
        {"key at the very end", R"({"jwt":)", R"({"jwt":)"},
    };
    // The search for the token text is a second check beside the exact comparison. It cannot catch
    // the case cut off at eyJ.geh, which only the comparison covers.
    for (const Case& c : cases) {
        const std::string shown = core::webservice::body_without_token(c.body);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(shown.find("geheim"), std::string::npos) << c.name;
    }
}

} // namespace
