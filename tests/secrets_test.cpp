// Credentials given with /PASS and /PPAS must not show anywhere but on the
// wire: not in S_error, not in what xophost prints or reports, and not in
// the preferences file, whether the call succeeds or fails.  Credentials
// are given through string variables, as a careful procedure would, so a
// failing statement shown by the host names the variable, not its text.
// (The credential store itself is tested in proxy_store_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/host.h"
#include "tests/support/process.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

const std::string kUser = "secretuser";
const std::string kPassword = "Pa55-w0rd-n0t-t0-sh0w";

// Credentials too long for the Credential Manager (2560 bytes), so that
// saving them fails on Windows too, where the fixture cannot make the store
// unreachable.
std::string unstorable(const std::string& credentials) {
    return credentials + std::string(2600, 'x');
}

void expectHidden(const std::string& text, const std::string& where) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password shows in " << where;
    EXPECT_EQ(text.find(proxytest::password()), std::string::npos)
        << "the proxy password shows in " << where;
}

// Everything in the preferences folder, file by file.
void expectHiddenInFolder(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            expectHidden(testsupport::readFile(entry.path()), entry.path().string());
}

// The variables every script declares; the calls below use only their names.
std::string declarations() {
    const int port = testsupport::closedPort();
    return "String pass = " + quote(kUser + ":" + kPassword) + "\n" +
           "String auth = " + quote(server("HTTPBIN") + "/basic-auth/" + kUser + "/" + kPassword) +
           "\n" + "String refused = " +
           quote("http://" + kUser + ":" + kPassword + "@127.0.0.1:" + std::to_string(port) + "/") +
           "\n" + "String proxy = " + quote(proxytest::proxyUrl()) + "\n" +
           "String deadProxy = " + quote("http://127.0.0.1:" + std::to_string(port)) + "\n" +
           "String cred = " + quote(proxytest::credentials()) + "\n" +
           "String unstorableCred = " + quote(unstorable(proxytest::credentials())) + "\n" +
           "String deadProxy = " + quote("http://127.0.0.1:" + std::to_string(port)) + "\n" +
           "String plain = " + quote(server("HTTPBIN") + "/headers") + "\n" +
           "String badScheme = " + quote("foo://" + kUser + ":" + kPassword + "@127.0.0.1:1") +
           "\n" + "String badPort = " + quote(kUser + ":" + kPassword + "@127.0.0.1:99999") + "\n" +
           "String badUrl = " + quote("http://" + kUser + ":" + kPassword + "@[::1") + "\n";
}

class Secrets : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);  // saving credentials fails, visibly (Linux)
        options = testsupport::netfetchOptions();
    }
    testsupport::ScopedEnvironment env;
    xophost::HostOptions options;
};

struct SecretCall {
    const char* call;
    double vFlag;      // what the call reports; -1 for a plug-in error
    int code = 10002;  // that error: by default the store's
};

TEST_F(Secrets, NeverShowInErrorsOutputOrPreferences) {
    const SecretCall calls[] = {
        {"netfetch/PASS=pass auth", 0},              // accepted
        {"netfetch/PASS=\"nobody:wrong\" auth", 0},  // 401: the body says so
        {"netfetch/PASS=pass refused", 1},           // no server there
        {"netfetch/PASS=pass/TIME=1 refused + \"x\"", 1},
        {"netfetch/PASS=pass + num2char(0) auth", 1},  // refused before sending
        {"netfetch/PROX=proxy/PPAS=cred plain", 0},    // through the proxy
        {"netfetch/PROX=deadProxy/PPAS=cred plain", 1},
        {"netfetch/PROX=badScheme plain", 1},  // libcurl quotes the proxy
        {"netfetch/PROX=badPort plain", 1},
        {"netfetch/PROX=badScheme/PPAS=cred plain", 1},
        {"netfetch badUrl", 1},
        {"netfetch/S/PROX=badPort plain", -1, 10007},  // a login that cannot be split off
        {"netfetch/S/PROX=proxy/PPAS=unstorableCred plain", -1},  // the store refuses: last
    };
    {
        xophost::Host host(options);
        ASSERT_EQ(host.run(declarations()).code, 0);
        // The server does get them.
        ASSERT_EQ(host.run("netfetch/PASS=pass auth").code, 0);
        const std::string reply = host.stringVar("S_getHttp").value_or("");
        EXPECT_NE(reply.find("\"authenticated\""), std::string::npos) << reply;
        EXPECT_NE(reply.find(kUser), std::string::npos) << reply;
        for (const SecretCall& c : calls) {
            SCOPED_TRACE(c.call);
            const xophost::Outcome out = host.run(c.call);
            if (c.vFlag < 0) {
                EXPECT_EQ(out.code, c.code) << out.error;
            } else {
                EXPECT_EQ(out.code, 0) << out.error;
                EXPECT_EQ(host.numVar("V_Flag"), c.vFlag);
            }
            expectHidden(out.output + out.error, "the outcome");
            expectHidden(host.stringVar("S_error").value_or(""), "S_error");
        }
    }
    expectHiddenInFolder(options.prefsDir);
}

// libcurl's text names the proxy it refuses; only the password is masked.
TEST_F(Secrets, ErrorTextsShowLoginsWithTheirPasswordMasked) {
    xophost::Host host(options);
    ASSERT_EQ(host.run(declarations()).code, 0);
    ASSERT_EQ(host.run("netfetch/PROX=badScheme plain").code, 0);
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(host.stringVar("S_error").value_or(""),
              "Unsupported proxy scheme for 'foo://" + kUser + ":***@127.0.0.1:1'");
}

// S_error is libcurl's text with the logins of the URL and proxy texts it
// quotes masked where they stand, and not a letter else changed: the /PASS
// and /PPAS texts are never searched for, whatever they hold.
TEST_F(Secrets, ErrorTextsChangeOnlyWhereALoginStands) {
    const struct {
        std::string flags, url, error;
    } calls[] = {
        {"/PASS=\"u:o\"", "foo://127.0.0.1/",
         "Protocol \"foo\" not supported or disabled in libcurl"},
        {"/PASS=\"bob:127\"/PROX=\"foo://127.0.0.1:1\"", "http://127.0.0.1:1/",
         "Unsupported proxy scheme for 'foo://127.0.0.1:1'"},
        {"/PPAS=\"in:proxy\"/PROX=\"foo://127.0.0.1:1\"", "http://127.0.0.1:1/",
         "Unsupported proxy scheme for 'foo://127.0.0.1:1'"},
        {"/PROX=\"foo://Pw9only@127.0.0.1:1\"", "http://127.0.0.1:1/",
         "Unsupported proxy scheme for 'foo://***@127.0.0.1:1'"},
        {"/PROX=\"foo://proxy:o@127.0.0.1:1\"", "http://127.0.0.1:1/",
         "Unsupported proxy scheme for 'foo://proxy:***@127.0.0.1:1'"},
        {"/PROX=\"http://carol:p/s@127.0.0.1:1\"", "http://127.0.0.1:1/",
         "Unsupported proxy syntax in 'http://carol:***@127.0.0.1:1'"},
        {"/PROX=\"dave:p%40:s@@127.0.0.1:99999\"", "http://127.0.0.1:1/",
         "Unsupported proxy syntax in 'dave:***@127.0.0.1:99999'"},
    };
    xophost::Host host(options);
    for (const auto& c : calls) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(host.run("netfetch \"curl_version_info\"").code, 0);  // S_error is ""
        const xophost::Outcome out = host.run("netfetch" + c.flags + " " + quote(c.url));
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        EXPECT_EQ(host.stringVar("S_error").value_or(""), c.error);
    }
}

// The program, as a user runs it: its output and error report, and the
// preferences it writes when it quits.
TEST_F(Secrets, NeverShowInWhatXophostPrints) {
    const auto dir = testsupport::tempDir();
    const auto script = dir / "secrets.txt";
    testsupport::writeFile(script, declarations() +
                                       "netfetch/PASS=pass refused\nprint V_Flag, S_error\n"
                                       "netfetch/PROX=proxy/PPAS=cred plain\nprint S_error\n"
                                       // A literal, which the error report shows as ***.
                                       "netfetch/S/PROX=proxy/PPAS=" +
                                       quote(unstorable(kUser + ":" + kPassword)) + " plain\n");
    const auto prefs = dir / "prefs";
    testsupport::writeFile(dir / "stdin", "");
    testsupport::ExitStatus status;
    {
        const testsupport::Stream input = testsupport::openToRead(dir / "stdin");
        const testsupport::Stream output = testsupport::openToWrite(dir / "printed");
        status = testsupport::ChildProcess(
                     {XOPHOST_BINARY, "--prefs-dir", prefs.string(), script.string()}, input,
                     output, output)
                     .wait();
    }
    const std::string printed = testsupport::readFile(dir / "printed");
    EXPECT_TRUE(status.exited) << status;
    EXPECT_NE(status.code, 0) << "the last call fails: " << printed;
    EXPECT_NE(printed.find("error "), std::string::npos) << printed;
    expectHidden(printed, "xophost's output");
    expectHiddenInFolder(prefs);
}

}  // namespace
