// Malformed netfetch calls and statements given to the host: each must stop
// with the host's error, pointing at the right place, before the plug-in
// runs, and leave the host working.  The language's own error texts are in
// host_language_test.cpp and the call checks in host_record_test.cpp; these
// are the inputs a careless or hostile procedure would give.
#include <gtest/gtest.h>

#include <string>

#include "host/errors.h"
#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/support.h"

namespace {

struct BadInput {
    std::string name;
    std::string statement;
    int code;
    std::string at;  // the error's column is where this first occurs in the statement
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class HostBadInput : public ::testing::TestWithParam<BadInput> {
protected:
    xophost::Host host{testsupport::netfetchOptions()};
};

TEST_P(HostBadInput, EndsWithAClearErrorAtItsPlace) {
    const BadInput& c = GetParam();
    const auto out = host.run("String s = \"x\"; Make/T/N=2 txt\n" + c.statement);
    EXPECT_EQ(out.code, c.code) << out.error;
    EXPECT_EQ(out.error.rfind("error " + std::to_string(c.code) + ": ", 0), 0u) << out.error;
    EXPECT_EQ(out.line, 2) << out.error;
    const size_t column = c.statement.find(c.at);
    ASSERT_NE(column, std::string::npos) << "the case's marker is not in its statement";
    EXPECT_EQ(out.column, int(column) + 1) << out.error;
    EXPECT_EQ(host.numVar("V_Flag"), std::nullopt) << "the plug-in ran";

    const auto after = host.run("netfetch \"curl_version_info\"");
    EXPECT_EQ(after.code, 0) << after.error;
    EXPECT_EQ(host.numVar("V_Flag"), 0.0);
}

const std::string kLongName = "a234567890123456789012345678901x";

INSTANTIATE_TEST_SUITE_P(
    Calls, HostBadInput,
    ::testing::Values(
        BadInput{"UnterminatedUrl", "netfetch \"http://127.0.0.1/", xophost::kUnterminatedString,
                 "\""},
        BadInput{"UnterminatedFlagValue", "netfetch/POST=\"a=1", xophost::kUnterminatedString,
                 "\"a=1"},
        BadInput{"BadEscape", "netfetch/POST=\"a\\qb\" \"u\"", xophost::kBadEscape, "\\q"},
        BadInput{"ShortHexEscape", "netfetch \"u\\x4\"", xophost::kBadEscape, "\\x4"},
        BadInput{"UnknownFlag", "netfetch/TIME=1/NOPE \"u\"", xophost::kUnknownFlag, "NOPE"},
        BadInput{"FlagWithoutName", "netfetch/ \"u\"", xophost::kSyntaxError, "\"u\""},
        BadInput{"FlagValueMissing", "netfetch/TIME=1/FILE \"u\"", xophost::kMissingFlagValue,
                 "FILE"},
        BadInput{"NumberForString", "netfetch/PASS=12 \"u\"", xophost::kExpectedString, "12"},
        BadInput{"StringForNumber", "netfetch/TIME=s \"u\"", xophost::kExpectedNumber, "s \""},
        BadInput{"TextForWave", "netfetch/FORM=s \"u\"", xophost::kExpectedWaveName, "s \""},
        BadInput{"TooManyParameters", "netfetch \"u\", dest, more", xophost::kTooManyParameters,
                 "more"},
        BadInput{"NameTooLong", "netfetch \"u\", " + kLongName, xophost::kNameTooLong, kLongName},
        BadInput{"StringForName", "netfetch \"u\", \"dest\"", xophost::kExpectedName, "\"dest\""},
        BadInput{"DoubleComma", "netfetch \"u\",, dest", xophost::kExpectedName, ", dest"},
        BadInput{"MalformedNumber", "netfetch/TIME=1e \"u\"", xophost::kSyntaxError, "1e"},
        BadInput{"UnknownVariable", "netfetch/PASS=nothing \"u\"", xophost::kUnknownName,
                 "nothing"},
        BadInput{"ControlByte", "netfetch \x01 \"u\"", xophost::kSyntaxError, "\x01"},
        BadInput{"HighByte", "netfetch/\xff\xfe \"u\"", xophost::kSyntaxError, "\xff"},
        BadInput{"HugeWave", "Make/N=1e20 w", xophost::kBadDimensions, "1e20"},
        BadInput{"NotANumberWave", "Make/N=(0/0) w", xophost::kBadDimensions, "/0)"},
        BadInput{"InfiniteCharacter", "print num2char(1e999)", xophost::kBadArgument, "1e999"}),
    testsupport::CaseName());

// Numbers beyond double's range and NaN are values, not errors: they reach
// the plug-in, which takes an infinite /TIME as its largest limit and a NaN
// as none.
TEST(HostBadNumbers, NonFiniteTimeLimitsReachThePlugin) {
    xophost::Host host(testsupport::netfetchOptions());
    const std::string url = testsupport::quote(testsupport::server("HTTPBIN") + "/get");
    for (const char* time : {"1e999", "(1e308*10)", "(0/0)", "-1e999", "99999999999999999999"}) {
        SCOPED_TRACE(time);
        const auto out = host.run(std::string("netfetch/TIME=") + time + " " + url);
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host.numVar("V_Flag"), 0.0) << host.stringVar("S_error").value_or("");
    }
}

// Deep nesting inside a call's value is refused like any other.
TEST(HostBadNumbers, DeeplyNestedFlagValueIsAnError) {
    xophost::Host host(testsupport::netfetchOptions());
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    const auto out = host.run("netfetch/TIME=" + deep + " \"u\"");
    EXPECT_EQ(out.code, xophost::kTooDeep);
    EXPECT_EQ(host.numVar("V_Flag"), std::nullopt);
}

// Junk of every byte value, as a statement and as a call's argument.
TEST(HostBadNumbers, BinaryJunkEndsWithAnError) {
    xophost::Host host(testsupport::netfetchOptions());
    std::string junk;
    for (int i = 0; i < 4096; ++i) junk += char((i * 131 + 7) % 256);
    for (const std::string& source : {junk, "netfetch " + junk, "netfetch/" + junk}) {
        const auto out = host.run(source);
        EXPECT_NE(out.code, 0);
        EXPECT_EQ(out.error.rfind("error ", 0), 0u);
    }
    EXPECT_EQ(host.run("print 1").output, "1\n");
}

}  // namespace
