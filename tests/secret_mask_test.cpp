// What maskSecrets leaves of an error text: libcurl's own texts that quote
// a URL or proxy, and texts that hold the call's secrets elsewhere.
#include "operation/secret_mask.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_names.h"

namespace {

struct MaskCase {
    const char* name;
    std::string text;
    std::string userPwd;  // the call's credentials, or ""
    std::string url;      // the call's URL or proxy, or ""
    std::string masked;
};

class SecretMask : public testing::TestWithParam<MaskCase> {};

TEST_P(SecretMask, LeavesNoPasswordAndNeverGrows) {
    const MaskCase& c = GetParam();
    char buffer[CURL_ERROR_SIZE + 1] = {};
    c.text.copy(buffer, CURL_ERROR_SIZE);
    maskSecrets(buffer, {c.userPwd, passwordOf(c.userPwd), loginPassword(c.url)});
    EXPECT_EQ(std::string(buffer), c.masked);
    EXPECT_LE(std::string(buffer).size(), c.text.size());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SecretMask,
    testing::Values(
        MaskCase{"proxy scheme", "Unsupported proxy scheme for 'foo://dave:s3cret@127.0.0.1:1'", "",
                 "", "Unsupported proxy scheme for 'foo://dave:***@127.0.0.1:1'"},
        MaskCase{"no scheme", "Unsupported proxy syntax in 'dave:s3cret@127.0.0.1:99999'", "", "",
                 "Unsupported proxy syntax in 'dave:***@127.0.0.1:99999'"},
        MaskCase{"at sign in the password", "in 'http://carol:p@ss@127.0.0.1:9'", "", "",
                 "in 'http://carol:***@127.0.0.1:9'"},
        MaskCase{"user only stays", "for 'http://dave@127.0.0.1:1'", "", "",
                 "for 'http://dave@127.0.0.1:1'"},
        MaskCase{"blank in a given password", "for 'foo://dave:s3 cret@127.0.0.1:1'", "",
                 "foo://dave:s3 cret@127.0.0.1:1", "for 'foo://dave:***@127.0.0.1:1'"},
        MaskCase{"given credentials anywhere", "user erin:pw-1234 refused", "erin:pw-1234", "",
                 "user *** refused"},
        MaskCase{"a short password", "x=ab;", "erin:ab", "", "x=**;"},
        MaskCase{"a text cut inside the password",
                 std::string(240, '.') + "'foo://dave:s3cretpassword", "",
                 "foo://dave:s3cretpassword@h", std::string(240, '.') + "'foo://dave:***"},
        MaskCase{"nothing secret", "Could not resolve host: example.invalid", "erin:pw", "",
                 "Could not resolve host: example.invalid"}),
    testsupport::CaseName());

TEST(SecretMaskParts, PasswordsOfLoginsAndCredentials) {
    EXPECT_EQ(loginPassword("http://u:p@h:1/x"), "p");
    EXPECT_EQ(loginPassword("u:p:q@h"), "p:q");
    EXPECT_EQ(loginPassword("http://u:p@ss@h/a@b"), "p@ss");  // up to the last @ of the authority
    EXPECT_EQ(loginPassword("http://h:1/"), "");
    EXPECT_EQ(passwordOf("user:pa:ss"), "pa:ss");
    EXPECT_EQ(passwordOf("user"), "");
}

}  // namespace
