// A private CA named by the environment, as the curl tool reads it:
// CURL_CA_BUNDLE, else SSL_CERT_FILE and SSL_CERT_DIR.  Two nginx servers
// answer: NGINX_TLS with a certificate by the run's CA, which the system's
// bundle holds here, and NGINX_TLS_UNTRUSTED with one by a second CA.  The
// variables are read when the calls' shared store is loaded, on a host's
// first call, so each case sets them before its host's first call.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

struct Variable {
    const char* name;
    const char* serverKey;  // its value: this key's, or the path itself when none is known
};

struct TrustCase {
    const char* name;
    std::vector<Variable> variables;
    bool systemCa;     // the run's CA, from the system's bundle, verifies NGINX_TLS
    bool untrustedCa;  // the second CA verifies NGINX_TLS_UNTRUSTED
    // On Windows whatever a variable names replaces the whole store, so a
    // folder alone leaves the system's roots out.
    bool windowsSystemCa = systemCa;
};

class CaEnvironment : public ::testing::TestWithParam<TrustCase> {
protected:
    // V_Flag of a call to the server of `key`, on the host of this case.
    double fetch(xophost::Host& host, const char* key) {
        EXPECT_EQ(host.run("Variable V_Flag = -1; netfetch " + quote(server(key))).code, 0);
        return host.numVar("V_Flag").value_or(-1);
    }
};

TEST_P(CaEnvironment, TrustsWhatTheVariablesName) {
    testsupport::ScopedEnvironment environment;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        environment.unset(name);
    for (const Variable& variable : GetParam().variables)
        environment.set(variable.name, server(variable.serverKey));
    xophost::Host host(testsupport::netfetchOptions());
    EXPECT_EQ(fetch(host, "NGINX_TLS_UNTRUSTED"), GetParam().untrustedCa ? 0.0 : 1.0)
        << host.stringVar("S_error").value_or("");
#ifdef _WIN32
    const bool systemCa = GetParam().windowsSystemCa;
#else
    const bool systemCa = GetParam().systemCa;
#endif
    EXPECT_EQ(fetch(host, "NGINX_TLS"), systemCa ? 0.0 : 1.0)
        << host.stringVar("S_error").value_or("");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaEnvironment,
    ::testing::Values(
        TrustCase{"none", {}, true, false},
        TrustCase{"bundle", {{"CURL_CA_BUNDLE", "TLS_UNTRUSTED_CA"}}, false, true},
        TrustCase{"cert file", {{"SSL_CERT_FILE", "TLS_UNTRUSTED_CA"}}, false, true},
        // A folder adds to the system's bundle, which stays.
        TrustCase{"cert folder", {{"SSL_CERT_DIR", "TLS_UNTRUSTED_CA_FOLDER"}}, true, true, false},
        TrustCase{"file and folder",
                  {{"SSL_CERT_FILE", "TLS_CA"}, {"SSL_CERT_DIR", "TLS_UNTRUSTED_CA_FOLDER"}},
                  true,
                  true},
        // CURL_CA_BUNDLE comes first: the other two are not read then.
        TrustCase{"bundle before the others",
                  {{"CURL_CA_BUNDLE", "TLS_UNTRUSTED_CA"},
                   {"SSL_CERT_FILE", "TLS_CA"},
                   {"SSL_CERT_DIR", "TLS_UNTRUSTED_CA_FOLDER"}},
                  false,
                  true}),
    testsupport::CaseName());

// An empty variable names nothing, as with the curl tool.
TEST(CaEnvironmentEmpty, NamesNothing) {
    testsupport::ScopedEnvironment environment;
    environment.set("CURL_CA_BUNDLE", "");
    environment.unset("SSL_CERT_FILE");
    environment.unset("SSL_CERT_DIR");
    xophost::Host host(testsupport::netfetchOptions());
    ASSERT_EQ(host.run("netfetch " + quote(server("NGINX_TLS"))).code, 0);
    EXPECT_EQ(host.numVar("V_Flag"), 0.0) << host.stringVar("S_error").value_or("");
}

TEST(CaEnvironmentUnreadable, FailsTheCallNamingTheBundle) {
    const std::string missing = (testsupport::tempDir() / "no-such-bundle.pem").string();
    testsupport::ScopedEnvironment environment;
    environment.set("CURL_CA_BUNDLE", missing);
    xophost::Host host(testsupport::netfetchOptions());
    for (int call = 0; call < 2; ++call) {  // the second as the first: nothing was kept
        ASSERT_EQ(host.run("Variable V_Flag = -1; netfetch " + quote(server("NGINX_TLS"))).code, 0);
        EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        EXPECT_NE(host.stringVar("S_error").value_or("").find(missing), std::string::npos)
            << host.stringVar("S_error").value_or("");
    }
    // A call without TLS needs no bundle.
    ASSERT_EQ(host.run("netfetch " + quote(server("NGINX") + "/")).code, 0);
    EXPECT_EQ(host.numVar("V_Flag"), 0.0);
}

}  // namespace
