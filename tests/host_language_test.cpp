// The command language of xophost: statements, expressions, literals and
// print, each case a statement and the output or error it must give.
#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/support.h"

namespace {

using xophost::Host;
using xophost::HostOptions;

HostOptions noPlugins() {
    HostOptions o;
    o.prefsDir = testsupport::tempDir() / "prefs";
    return o;
}

struct OutputCase {
    const char* source;
    std::string output;
};

class LanguageOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LanguageOutput, PrintsWhatTheStatementsCompute) {
    Host host(noPlugins());
    auto out = host.run(GetParam().source);
    EXPECT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.output, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageOutput,
    ::testing::Values(
        // print formats: the shortest form that reads back exactly
        OutputCase{"print 3", "3\n"}, OutputCase{"print 2.5", "2.5\n"},
        OutputCase{"print NaN, inf, -inf", "NaN inf -inf\n"},
        OutputCase{"print 0.1, 1/3", "0.1 0.3333333333333333\n"},
        OutputCase{"print 1e21, 1.5e-7, 0x1F", "1e+21 1.5e-07 31\n"},
        OutputCase{"print -0", "-0\n"}, OutputCase{"print", "\n"},
        OutputCase{"print \"a\", 1, \"b\"", "a 1 b\n"},
        // arithmetic and precedence
        OutputCase{"print 1 + 2 * 3, (1 + 2) * 3, 7 / 2, 2 - -3", "7 9 3.5 5\n"},
        OutputCase{"print 1/0, -1/0", "inf -inf\n"},
        // escapes, each a single byte
        OutputCase{"print \"q\\\"\\\\\\'\"", "q\"\\'\n"},
        OutputCase{"print strlen(\"\\n\\r\\t\\0\\x00\\xff\")", "6\n"},
        OutputCase{"print \"\\x41\\x62\"", "Ab\n"},
        // strings with NUL bytes keep their length
        OutputCase{"String s = \"a\" + num2char(0) + \"b\"; print strlen(s)", "3\n"},
        OutputCase{"String s = \"a\\0b\"; print s", std::string("a\0b\n", 4)},
        // functions
        OutputCase{"print num2str(2.5) + \"|\" + num2str(3)", "2.5|3\n"},
        OutputCase{"print strlen(num2char(255))", "1\n"},
        // variables, names in any letter case, comments, separators
        OutputCase{"Variable v = 2\nV = v * 10 // a comment\nprint v", "20\n"},
        OutputCase{"String a = \"x\", b = a + \"y\"; print a, B", "x xy\n"},
        OutputCase{"Variable v; String s = \"\"; print v, strlen(s)", "0 0\n"},
        OutputCase{"Variable v = 1; Variable v = 5; print v", "5\n"},
        OutputCase{";;\n\n print 1 ;", "1\n"},
        // waves: storage order is column by column
        OutputCase{"Make/N=(2,3) w = {0,1,2,3,4,5}; print w[1][0], w[0][1], w[1][2]", "1 2 5\n"},
        OutputCase{"Make/T/N=(2,2) t = {\"a\",\"b\",\"c\",\"d\"}; print t[1][1], t[0][1]", "d c\n"},
        OutputCase{"Make/N=(2,2,2,2) w; print numpnts(w)", "16\n"},
        OutputCase{"Make w = {1, 2, 3}; print numpnts(w), w[2]", "3 3\n"},
        OutputCase{"Make w; print numpnts(w), w[127]", "128 0\n"},
        OutputCase{"Make/N=3 w; w[1] = 7; print w[0], w[1]", "0 7\n"},
        OutputCase{"Make/N=3 w; w = 4; print w[2]", "4\n"},
        OutputCase{"Make/N=0 w; print numpnts(w)", "0\n"},
        OutputCase{"Make/N=2 w = {1,2}; Make/O/T/N=1 w = {\"x\"}; print w[0]", "x\n"},
        OutputCase{"Make/n=2/o/t w; w[1] = \"z\"; print w[1], strlen(w[0])", "z 0\n"},
        OutputCase{"Preferences 0; Preferences 1; print 1", "1\n"}));

struct ErrorCase {
    const char* source;
    int code;
    std::string message;  // part of the error text
};

class LanguageErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LanguageErrors, StopWithTheirCodeAndText) {
    Host host(noPlugins());
    auto out = host.run(GetParam().source);
    EXPECT_EQ(out.code, GetParam().code) << out.error;
    EXPECT_NE(out.error.find("error " + std::to_string(GetParam().code) + ": "), std::string::npos)
        << out.error;
    EXPECT_NE(out.error.find(GetParam().message), std::string::npos) << out.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageErrors,
    ::testing::Values(
        ErrorCase{"print \"abc", 3002, "unterminated string"},
        ErrorCase{"print \"a\\qb\"", 3003, "bad escape"},
        ErrorCase{"print \"\\x4\"", 3003, "two hex digits"},
        ErrorCase{"print nothing", 3004, "unknown name: nothing"},
        ErrorCase{"frobnicate 1", 3004, "no operation or keyword named frobnicate"},
        ErrorCase{"String s = 1", 3008, "expected a string"},
        ErrorCase{"Variable v = \"a\"", 3009, "expected a numeric"},
        ErrorCase{"print \"a\" + 1", 3008, "expected a string"},
        ErrorCase{"print 1 + \"a\"", 3009, "expected a numeric"},
        ErrorCase{"String s; print s", 904, "null string"},
        ErrorCase{"String s; print \"a\" + s", 904, "null string"},
        ErrorCase{"Variable v; String v", 3005, "another kind"},
        ErrorCase{"Make w; Variable w = 1", 3005, "another kind"},
        ErrorCase{"Make w; Make w", 3028, "/O"},
        ErrorCase{"Variable w; Make/O w", 3005, "another kind"},
        ErrorCase{"Make/N=2 w = {1,2,3}", 3025, "3 values for 2 points"},
        ErrorCase{"Make/N=-1 w", 3024, "whole number"},
        ErrorCase{"Make/N=(1,2,3,4,5) w", 3024, "1 to 4"},
        ErrorCase{"Make/N=1e300 w", 3024, "whole number"},
        ErrorCase{"Make/N=(65536,65536,2) w", 3024, "too many points"},
        ErrorCase{"Make/N=(NaN) w", 3024, "whole number"},
        ErrorCase{"Make/N=2.5 w", 3024, "whole number"}, ErrorCase{"Make/Q w", 3011, "/Q"},
        ErrorCase{"Make/O/O w", 3012, "/O"},
        ErrorCase{"Make/N=3 w; print w[3]", 3017, "index out of range"},
        ErrorCase{"Make/N=3 w; print w[-1]", 3017, "index out of range"},
        ErrorCase{"Make/N=3 w; print w[0][0]", 3017, "1 dimensions"},
        ErrorCase{"Make/T/N=1 t; t[0] = 1", 3008, "expected a string"},
        ErrorCase{"Make w; print w", 3001, "needs an index"},
        ErrorCase{"Variable v; v[0] = 1", 3010, "wave"},
        ErrorCase{"print strlen(1)", 3008, "expected a string"},
        ErrorCase{"print strlen(\"a\", \"b\")", 3027, "one argument"},
        ErrorCase{"Variable v = 1; print strlen(v)", 3008, "expected a string"},
        ErrorCase{"String s; print strlen(s)", 904, "null string"},
        ErrorCase{"print strlen(nothing)", 3004, "nothing"},
        ErrorCase{"print num2char(256)", 3027, "0 to 255"},
        ErrorCase{"print sqrt(4)", 3026, "sqrt"}, ErrorCase{"print numpnts(1)", 3010, "wave"},
        ErrorCase{"nothing = 1", 3004, "nothing"}, ErrorCase{"print 1 2", 3001, "unexpected '2'"},
        ErrorCase{"print (1", 3001, "expected ')'"},
        ErrorCase{"print 1 +", 3001, "expected an expression"},
        ErrorCase{"print 1 @", 3001, "unexpected character '@'"},
        ErrorCase{"print 12abc", 3001, "malformed number"},
        ErrorCase{"Variable a234567890123456789012345678901x = 1", 3006, "31 characters"},
        ErrorCase{"print a234567890123456789012345678901x", 3006, "31 characters"}));

TEST(Language, NamesOfThirtyOneCharactersAreAllowed) {
    Host host(noPlugins());
    auto out = host.run(
        "Variable a234567890123456789012345678901 = 4; print a234567890123456789012345678901");
    EXPECT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(out.output, "4\n");
}

TEST(Language, DeepNestingIsAnErrorNotACrash) {
    Host host(noPlugins());
    std::string deep = "print " + std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(host.run(deep).code, 3018);
    std::string negations = "print " + std::string(100000, '-') + "1";
    EXPECT_EQ(host.run(negations).code, 3018);
    std::string chain = "print 1";
    for (int i = 0; i < 100000; ++i) chain += "+1";
    EXPECT_EQ(host.run(chain).code, 3018);
    // The host goes on working afterwards.
    EXPECT_EQ(host.run("print ((1))+1").output, "2\n");
}

TEST(Language, AnErrorStopsTheRunAndShowsTheStatementWithACaret) {
    Host host(noPlugins());
    auto out = host.run("Variable a = 1\nprint a\nprint a + nope; a = 2\na = 3");
    EXPECT_EQ(out.output, "1\n");
    EXPECT_EQ(out.code, 3004);
    EXPECT_EQ(out.line, 3);
    EXPECT_EQ(out.column, 11);
    EXPECT_EQ(out.error,
              "error 3004: unknown name: nope\n"
              "line 3: print a + nope\n"
              "                  ^\n");
    EXPECT_EQ(host.numVar("a"), 1.0);  // nothing after the error ran
}

TEST(Language, AnErrorAtTheStartOfALineShowsThatLine) {
    Host host(noPlugins());
    auto out = host.run("print 1\n\"abc\nprint 2");
    EXPECT_EQ(out.code, 3002);
    EXPECT_EQ(out.line, 2);
    EXPECT_EQ(out.error,
              "error 3002: unterminated string literal\n"
              "line 2: \"abc\n"
              "        ^\n");
}

TEST(Language, AFailedDeclarationOrAssignmentKeepsTheOldValue) {
    Host host(noPlugins());
    ASSERT_EQ(host.run("String s = \"kept\"; Variable v = 2; Make/N=2 w = {1, 2}").code, 0);
    const struct {
        const char* statement;
        int code;
    } bad[] = {{"String s = 1", 3008}, {"String s = \"a\" + nope", 3004},
               {"s = 3", 3008},        {"Variable v = \"x\"", 3009},
               {"v = nope", 3004},     {"Make/O/N=2 w = {3, \"x\"}", 3009},
               {"w[0] = \"x\"", 3009}};
    for (const auto& [statement, code] : bad) {
        EXPECT_EQ(host.run(statement).code, code) << statement;
        EXPECT_EQ(host.run("print s, v, w[0], w[1]").output, "kept 2 1 2\n") << statement;
    }
}

TEST(Language, VariablesAreReadBackByNameInAnyCase) {
    Host host(noPlugins());
    ASSERT_EQ(host.run("String Text = \"a\\0b\"; Variable Num = 2.5; String nul").code, 0);
    EXPECT_EQ(host.stringVar("TEXT"), std::string("a\0b", 3));
    EXPECT_EQ(host.numVar("num"), 2.5);
    EXPECT_EQ(host.stringVar("nul"), std::nullopt);  // a null string
    EXPECT_EQ(host.stringVar("num"), std::nullopt);  // not a string
    EXPECT_EQ(host.numVar("text"), std::nullopt);    // not a number
    EXPECT_EQ(host.numVar("missing"), std::nullopt);
}

TEST(Language, PrintCanHandEachLineOverAsItIsWritten) {
    Host host(noPlugins());
    std::vector<std::string> lines;
    auto out = host.run("print 1\nprint \"a\\0b\"\nprint nope",
                        [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(out.code, 3004);
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(lines, (std::vector<std::string>{"1\n", std::string("a\0b\n", 4)}));
}

TEST(Language, RunsKeepTheirVariables) {
    Host host(noPlugins());
    ASSERT_EQ(host.run("Variable n = 1").code, 0);
    ASSERT_EQ(host.run("n = n + 1").code, 0);
    EXPECT_EQ(host.run("print n").output, "2\n");
}

}  // namespace
