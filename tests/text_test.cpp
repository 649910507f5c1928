// Name comparisons shared by the known_hosts reader and WinHTTP's bypass
// list: wildcards and letter case.
#include <gtest/gtest.h>

#include <string>

#include "operation/text.h"

namespace {

struct WildcardCase {
    const char* text;
    const char* pattern;
    bool anyOne;
    bool matches;
};

TEST(Text, WildcardsMatchAsShellPatternsDo) {
    for (const WildcardCase& c : {
             WildcardCase{"host.example.org", "*.example.org", true, true},
             WildcardCase{"example.org", "*.example.org", true, false},
             WildcardCase{"a.b.example.org", "*.example.org", true, true},
             WildcardCase{"host1", "host?", true, true},
             WildcardCase{"host1", "host?", false, false},  // '?' is plain where not a wildcard
             WildcardCase{"host?", "host?", false, true},
             WildcardCase{"", "*", true, true},
             WildcardCase{"abc", "a*c*", true, true},
             WildcardCase{"abc", "a*d", true, false},
         }) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(wildcardMatch<char>(c.text, c.pattern, c.anyOne), c.matches);
        const std::wstring text(c.text, c.text + std::char_traits<char>::length(c.text));
        const std::wstring pattern(c.pattern,
                                   c.pattern + std::char_traits<char>::length(c.pattern));
        EXPECT_EQ(wildcardMatch<wchar_t>(text, pattern, c.anyOne), c.matches);
    }
}

// A pattern of many stars that cannot match: a matcher that tries every
// split for every star would not return within the run.
TEST(Text, ManyStarsThatCannotMatchEndAtOnce) {
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "*b";
    EXPECT_FALSE(wildcardMatch<char>(std::string(200, 'a'), pattern, true));
    EXPECT_TRUE(wildcardMatch<char>(std::string(200, 'a') + "b", pattern, true));
}

TEST(Text, LetterCaseIsFoldedInAsciiOnly) {
    EXPECT_EQ(lowerCase(std::string_view("HTTPS://Proxy.Example:3128")),
              "https://proxy.example:3128");
    EXPECT_EQ(lowerCase(std::string_view("\xc3\x89")), "\xc3\x89");  // UTF-8 bytes stay as they are
    EXPECT_EQ(lowerCase(std::wstring_view(L"<LOCAL>")), L"<local>");
    EXPECT_TRUE(startsWithNoCase("HtTpS://x", "https:"));
    EXPECT_FALSE(startsWithNoCase("http", "https:"));
}

}  // namespace
