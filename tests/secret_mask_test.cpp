// What the masking leaves of a text: libcurl's error texts that quote a URL
// or proxy, with the login's secret masked where it stands and nothing else
// changed, and the finders the host's echo uses for the values a statement
// writes.
#include "operation/secret_mask.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_names.h"

namespace {

std::string maskedError(const std::string& text, bool cut, size_t capacity = CURL_ERROR_SIZE + 1) {
    std::string out(capacity, '#');
    maskQuotedLogins(text, cut, out.data(), capacity);
    return out.substr(0, out.find('\0'));
}

// `text` with `span` shown as ***.
std::string shown(std::string_view text, TextSpan span) {
    if (!span.found()) return std::string(text);
    return std::string(text.substr(0, span.begin)) + std::string(kSecretMask) +
           std::string(text.substr(span.end));
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string masked;
};

class QuotedLogins : public testing::TestWithParam<ErrorCase> {};

TEST_P(QuotedLogins, MaskOnlyTheLoginsSecret) {
    EXPECT_EQ(maskedError(GetParam().text, false), GetParam().masked);
}

const std::string kScheme = "Unsupported proxy scheme for ";
const std::string kSyntax = "Unsupported proxy syntax in ";

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedLogins,
    testing::Values(
        ErrorCase{"password", kScheme + "'foo://dave:s3cret@127.0.0.1:1'",
                  kScheme + "'foo://dave:***@127.0.0.1:1'"},
        ErrorCase{"no scheme", kSyntax + "'dave:s3cret@127.0.0.1:99999'",
                  kSyntax + "'dave:***@127.0.0.1:99999'"},
        ErrorCase{"one character", kScheme + "'foo://u:o@127.0.0.1:1'",
                  kScheme + "'foo://u:***@127.0.0.1:1'"},
        ErrorCase{"two characters", kScheme + "'foo://u:12@127.0.0.1:1'",
                  kScheme + "'foo://u:***@127.0.0.1:1'"},
        ErrorCase{"words of the text", kScheme + "'foo://proxy:proxy@proxy:1'",
                  kScheme + "'foo://proxy:***@proxy:1'"},
        ErrorCase{"the scheme's name", kSyntax + "'http://http:http@127.0.0.1:99999'",
                  kSyntax + "'http://http:***@127.0.0.1:99999'"},
        ErrorCase{"percent-encoded", kScheme + "'foo://dave:p%40s%3As%2F@h:1'",
                  kScheme + "'foo://dave:***@h:1'"},
        ErrorCase{"at sign", kSyntax + "'http://carol:p@ss@127.0.0.1:9'",
                  kSyntax + "'http://carol:***@127.0.0.1:9'"},
        ErrorCase{"colon", kSyntax + "'http://carol:pa:ss@127.0.0.1:99999'",
                  kSyntax + "'http://carol:***@127.0.0.1:99999'"},
        ErrorCase{"slash question mark and hash", kSyntax + "'http://carol:p/a?s#s@127.0.0.1:1'",
                  kSyntax + "'http://carol:***@127.0.0.1:1'"},
        ErrorCase{"quote and blank", kSyntax + "'http://carol:pa' ss@127.0.0.1:1'",
                  kSyntax + "'http://carol:***@127.0.0.1:1'"},
        ErrorCase{"empty password", kScheme + "'foo://dave:@h:1'",
                  kScheme + "'foo://dave:***@h:1'"},
        ErrorCase{"a token", kScheme + "'foo://Pw9only@host'", kScheme + "'foo://***@host'"},
        ErrorCase{"a token without scheme", kSyntax + "'Pw9only@127.0.0.1:99999'",
                  kSyntax + "'***@127.0.0.1:99999'"},
        ErrorCase{"text after the quote",
                  "Unsupported proxy 'https://u:pw@h:1', libcurl is built without the "
                  "HTTPS-proxy support.",
                  "Unsupported proxy 'https://u:***@h:1', libcurl is built without the "
                  "HTTPS-proxy support."},
        ErrorCase{"double quotes", "Bad proxy \"foo://u:pw@h\"", "Bad proxy \"foo://u:***@h\""},
        ErrorCase{"no login", kScheme + "'foo://127.0.0.1:1'", kScheme + "'foo://127.0.0.1:1'"},
        ErrorCase{"an empty login", kScheme + "'foo://@h:1'", kScheme + "'foo://@h:1'"},
        ErrorCase{"quoted without an at sign",
                  "Protocol \"foo\" not supported or disabled in libcurl",
                  "Protocol \"foo\" not supported or disabled in libcurl"},
        ErrorCase{"an apostrophe in a word", "Couldn't resolve proxy 'u@h'",
                  "Couldn't resolve proxy '***@h'"},
        ErrorCase{"an unquoted at sign", "Failed to connect to u:p@h port 1: refused",
                  "Failed to connect to u:p@h port 1: refused"},
        ErrorCase{"unterminated", "Bad 'foo://u:pw@h", "Bad 'foo://u:***@h"},
        ErrorCase{"empty", "", ""}),
    testsupport::CaseName());

// A text as long as the buffer may end inside a login: everything of the
// broken-off quoted text that may belong to one is masked.
TEST(QuotedLoginsCut, MaskWhatMayBelongToALogin) {
    const std::string head = std::string(200, 'x') + " for ";
    const struct {
        std::string text, masked;
    } cases[] = {
        {head + "'foo://dave:s3cretpassword", head + "'foo://dave:***"},
        {head + "'foo://dave:pa'ss", head + "'foo://dave:***"},  // a quote in the password
        {head + "'foo://dave:pw@127.0.0.", head + "'foo://dave:***"},
        {head + "'foo://Pw9only", head + "'foo://***"},
        {head + "'foo://", head + "'foo://"},
        {head + " no quote u:pw@h", head + " no quote u:pw@h"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskedError(c.text, true), c.masked) << c.text;
}

// A mask longer than the password it hides cannot overflow the buffer.
TEST(QuotedLoginsCut, StayWithinTheBuffer) {
    const std::string text = std::string(19, 'x') + " 'foo://u:o@h:1'";
    EXPECT_EQ(maskedError(text, false, 31), std::string(19, 'x') + " 'foo://u:*");
    EXPECT_EQ(maskedError(text, false, 33), std::string(19, 'x') + " 'foo://u:***");
}

TEST(LoginFinder, ReadsTheAuthorityOrTheWholeText) {
    const struct {
        std::string url, authority, wholeText;  // the URL with its login's secret masked
    } cases[] = {
        {"http://u:p@h:1/x", "http://u:***@h:1/x", "http://u:***@h:1/x"},
        {"u:p:q@h", "u:***@h", "u:***@h"},
        {"http://u:p@ss@h/a", "http://u:***@h/a", "http://u:***@h/a"},
        {"http://u:p/ss@h", "http://u:p/ss@h", "http://u:***@h"},
        {"http://h/path@x", "http://h/path@x", "http://***@x"},
        {"ftp://token@h/", "ftp://***@h/", "ftp://***@h/"},
        {"u:p://x@h", "u:p://x@h", "u:***@h"},  // "u:p" is no scheme
        {"h/a?next=http://u:p@x/", "h/a?next=http://u:p@x/", "h/a?next=http:***@x/"},
        {"http://h:1/", "http://h:1/", "http://h:1/"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.url, loginSecret(c.url, LoginReach::authority)), c.authority) << c.url;
        EXPECT_EQ(shown(c.url, loginSecret(c.url, LoginReach::wholeText)), c.wholeText) << c.url;
    }
}

TEST(HeaderSecret, MasksTheValueOfCredentialHeaders) {
    const struct {
        std::string line, masked;
    } cases[] = {
        {"Authorization: Bearer abc.def", "Authorization: ***"},
        {"proxy-authorization:Basic dTpw", "proxy-authorization:***"},
        {"COOKIE:  a=b; c=d \r\n", "COOKIE:  *** \r\n"},
        {"Authorization:", "Authorization:"},
        {"X-Authorization: x", "X-Authorization: x"},
        {"Set-Cookie: a=b", "Set-Cookie: a=b"},
        {"Accept: */*", "Accept: */*"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.line, headerSecret(c.line)), c.masked) << c.line;
    // A value: the header's credentials, else a login.
    EXPECT_EQ(shown("Cookie: id=u:p@h", valueSecret("Cookie: id=u:p@h")), "Cookie: ***");
    EXPECT_EQ(shown("http://u:p/q@h", valueSecret("http://u:p/q@h")), "http://u:***@h");
}

}  // namespace
