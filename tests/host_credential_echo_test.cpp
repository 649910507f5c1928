// A statement that fails is shown with its secrets as ***, whatever the
// operation: the values of /PASS and /PPAS, the password or token of a login
// written into a string literal, the credentials of a header line written
// as one; and the caret still under the place it names.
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
    EXPECT_EQ(out.error.find("pw-9"), std::string::npos) << out.error;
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
                 "print \"/PASS=\" + nope", "nope"},
        // Logins in the URL and proxy texts, and the refusal to save one.
        EchoCase{"logins of the URL and the proxy",
                 "netfetch/PROX=\"http://alice:pw-9Top@127.0.0.1:1\"/FILE=\"/nodir/x\" "
                 "\"http://bob:pw-9@127.0.0.1:1/\"",
                 "netfetch/PROX=\"http://alice:***@127.0.0.1:1\"/FILE=\"/nodir/x\" "
                 "\"http://bob:***@127.0.0.1:1/\"",
                 "netfetch"},
        EchoCase{"the proxy that cannot be saved",
                 "netfetch/S/PROX=\"http://carol:pw-9@x@127.0.0.1:1\" \"http://127.0.0.1:1/\"",
                 "netfetch/S/PROX=\"http://carol:***@127.0.0.1:1\" \"http://127.0.0.1:1/\"",
                 "netfetch"},
        EchoCase{"one character", "netfetch \"http://u:o@h/\" nope",
                 "netfetch \"http://u:***@h/\" nope", "nope"},
        EchoCase{"two characters and no scheme", "netfetch/PROX=\"u:ab@h:1\"/NOPE \"u\"",
                 "netfetch/PROX=\"u:***@h:1\"/NOPE \"u\"", "NOPE"},
        EchoCase{"a word of the statement", "netfetch \"http://netfetch:netfetch@h/\" nope",
                 "netfetch \"http://netfetch:***@h/\" nope", "nope"},
        EchoCase{"percent-encoded", "print \"ftp://u:pw-9%40%3A%2F@h/\" + nope",
                 "print \"ftp://u:***@h/\" + nope", "nope"},
        EchoCase{"at sign colon and slash", "Make/T w = {\"http://u:pw-9@:/x@h/a\"} nope",
                 "Make/T w = {\"http://u:***@h/a\"} nope", "nope"},
        EchoCase{"a token", "netfetch \"foo://Pw-9only@host\" nope",
                 "netfetch \"foo://***@host\" nope", "nope"},
        EchoCase{"an error inside the password", "print \"http://u:pw-9\\q@h\"",
                 "print \"http://u:***@h\"", "***"},
        EchoCase{"an unterminated URL", "print nope + \"http://u:pw-9@h",
                 "print nope + \"http://u:***@h", "\"http"},
        EchoCase{"a header line", "print \"Authorization: Bearer pw-9\" + nope",
                 "print \"Authorization: ***\" + nope", "nope"},
        EchoCase{"escapes", "print \"http://u:p\\x40w-9\\x40h\" + nope",
                 "print \"http://u:***\\x40h\" + nope", "nope"},
        EchoCase{"literals joined", "print \"http://u:pw-9\" + \"@h\" + nope",
                 "print \"http://u:***\" + \"@h\" + nope", "nope"},
        EchoCase{"a login across literals", "print \"http://u:p\" + \"w-9@h\" + nope",
                 "print \"http://u:***@h\" + nope", "nope"},
        EchoCase{"a literal without a login", "print \"http://h/a?b=c\" + nope",
                 "print \"http://h/a?b=c\" + nope", "nope"}),
    testsupport::CaseName());

TEST(CredentialEchoScan, LeavesStatementsWithoutCredentialsAsTheyAre) {
    const xophost::MaskedStatement shown =
        xophost::maskStatementSecrets("netfetch/PROX=\"p\"/TIME=2 \"u\" // /PASS=\"x\"", 5);
    EXPECT_EQ(shown.text, "netfetch/PROX=\"p\"/TIME=2 \"u\" // /PASS=\"x\"");
    EXPECT_EQ(shown.caret, 5u);
}

}  // namespace
