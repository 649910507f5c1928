// Proxy authentication by whatever method the proxy asks for: squid asks
// for Digest only (tinyproxy's Basic is covered in proxy_test.cpp), for a
// plain request it forwards and for a CONNECT tunnel to nginx over TLS.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "tests/support/environment.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

class ProxyAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        proxytest::useUnreachableStore(env_);  // no saved credentials interfere
        host_ = proxytest::startHost(testsupport::netfetchOptions());
    }

    // netfetch through squid with these credentials; the statements name
    // them through variables only, so a failing one never shows them.
    xophost::Outcome fetch(const std::string& userPwd, const std::string& url) {
        return host_->run("String proxy = " + quote(server("SQUID")) + "\nString cred = " +
                          quote(userPwd) + "\nnetfetch/PROX=proxy/PPAS=cred " + quote(url));
    }
    std::string str(const char* name) { return host_->stringVar(name).value_or("<unset>"); }
    double num(const char* name) { return host_->numVar(name).value_or(-1); }

    testsupport::ScopedEnvironment env_;  // outlives the host
    std::unique_ptr<xophost::Host> host_;
};

TEST_F(ProxyAuthTest, DigestProxyTakesTheCredentials) {
    struct Case {
        const char* what;
        std::string url;
        std::string answeredBy;  // in the final response's headers
        std::string bodyPart;    // in the body, "" for none to check
    };
    const Case cases[] = {
        // httpbin shows squid's Via header: the request went through it.
        {"forwarded request", server("HTTPBIN") + "/headers?show_env=1", "Server: gunicorn",
         "(squid/"},
        {"CONNECT tunnel", server("NGINX_TLS") + "/", "Server: nginx", ""},
    };
    const std::string credentials = server("SQUID_USER") + ":" + server("SQUID_PASS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const xophost::Outcome outcome = fetch(credentials, c.url);
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
        EXPECT_NE(num("V_responseCode"), 407.0);
        EXPECT_NE(str("S_headers").find(c.answeredBy), std::string::npos) << str("S_headers");
        EXPECT_NE(str("S_getHttp").find(c.bodyPart), std::string::npos) << str("S_getHttp");
        proxytest::expectNoSecret(outcome);
    }
}

TEST_F(ProxyAuthTest, WrongDigestCredentialsAreRefusedByTheProxy) {
    // A user of its own: squid lets a wrong answer through while another
    // request of the same user is being checked, as the other tests' calls
    // could be.  The good call first shows that the wrong call does not ride
    // on the connection the good credentials opened.
    const std::string url = server("HTTPBIN") + "/get";
    xophost::Outcome outcome = fetch(server("SQUID_USER2") + ":" + server("SQUID_PASS2"), url);
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
    ASSERT_EQ(num("V_responseCode"), 200.0) << str("S_headers");

    ASSERT_TRUE(host_->run("S_headers = \"\"").code == 0);
    outcome = fetch(server("SQUID_USER2") + ":wrong", url);
    ASSERT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(num("V_Flag"), 0.0);
    EXPECT_EQ(num("V_responseCode"), 407.0);
    EXPECT_NE(str("S_headers").find("Proxy-Authenticate: Digest"), std::string::npos)
        << str("S_headers");
}

}  // namespace
