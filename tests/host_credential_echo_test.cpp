// A statement that fails is shown with the values of /PASS and /PPAS as ***,
// whatever the operation, and the caret still under the place it names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/credential_echo.h"
#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/support.h"

namespace {

struct EchoCase {
    const char* name;
    std::string statement;
    std::string shown;    // the statement as the report shows it
    std::string caretAt;  // the caret sits under the first occurrence of this in `shown`
};

class CredentialEcho : public testing::TestWithParam<EchoCase> {};

TEST_P(CredentialEcho, MasksTheValueAndKeepsTheCaretInPlace) {
    const EchoCase& c = GetParam();
    xophost::HostOptions options = testsupport::netfetchOptions();
    xophost::Host host(options);
    const xophost::Outcome out = host.run(c.statement);
    ASSERT_NE(out.code, 0);
    std::istringstream lines(out.error);
    std::string message, statement, caret;
    std::getline(lines, message);
    std::getline(lines, statement);
    std::getline(lines, caret);
    const std::string prefix = "line 1: ";
    EXPECT_EQ(statement, prefix + c.shown) << out.error;
    EXPECT_EQ(caret, std::string(prefix.size() + c.shown.find(c.caretAt), ' ') + "^") << out.error;
    for (const char* secret : {"erin", "pw-9"})
        EXPECT_EQ(out.error.find(secret), std::string::npos) << out.error;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, CredentialEcho,
    testing::Values(
        EchoCase{"error after the value", "netfetch/PASS=\"erin:pw-9\" nope",
                 "netfetch/PASS=*** nope", "nope"},
        EchoCase{"next flag", "netfetch/PPAS=\"erin:pw-9\"/NOPE \"u\"",
                 "netfetch/PPAS=***/NOPE \"u\"", "NOPE"},
        EchoCase{"both, in any case",
                 "netfetch/pass = \"erin:\" + \"pw-9\"/Ppas=\"erin:pw-9\" nope",
                 "netfetch/pass = ***/Ppas=*** nope", "nope"},
        EchoCase{"error inside the value", "netfetch/PASS=\"erin:pw-9\" + nope \"u\"",
                 "netfetch/PASS=*** \"u\"", "***"},
        EchoCase{"bad escape inside", "netfetch/PASS=\"erin:pw-9\\q\" \"u\"",
                 "netfetch/PASS=*** \"u\"", "***"},
        EchoCase{"unterminated", "netfetch/PASS=\"erin:pw-9", "netfetch/PASS=***", "***"},
        EchoCase{"a call and an index", "netfetch/PASS=num2str(1) + w[0] + \"erin:pw-9\" nope",
                 "netfetch/PASS=*** nope", "***"},  // w is unknown
        EchoCase{"another operation", "Make/PASS=\"erin:pw-9\" w", "Make/PASS=*** w", "PASS"},
        EchoCase{"a string that only looks like a flag", "print \"/PASS=\" + nope",
                 "print \"/PASS=\" + nope", "nope"}),
    testsupport::CaseName());

TEST(CredentialEchoScan, LeavesStatementsWithoutCredentialsAsTheyAre) {
    const xophost::MaskedStatement shown =
        xophost::maskCredentialFlags("netfetch/PROX=\"p\"/TIME=2 \"u\" // /PASS=\"x\"", 5);
    EXPECT_EQ(shown.text, "netfetch/PROX=\"p\"/TIME=2 \"u\" // /PASS=\"x\"");
    EXPECT_EQ(shown.caret, 5u);
}

}  // namespace
