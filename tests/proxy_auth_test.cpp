// Proxy authentication by whatever method the proxy asks for: squid asks
// for Digest only (tinyproxy's Basic is covered in proxy_test.cpp), for a
// plain request it forwards and for a CONNECT tunnel to nginx over TLS; and
// request bodies of every size through a squid asking for Digest and one
// asking for Basic.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/host.h"
#include "tests/support/case_names.h"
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

// A body goes first without credentials, since the proxy's method is not
// known yet.  Squid answers that request with its 407 at once and reads no
// more of it; a body that libcurl had handed to the connection whole (64 KiB
// or more, written after the headers) then sat before the request with the
// credentials, and the call hung until /TIME ran out.  Each round runs in a
// host of its own, on a new connection to the proxy.
struct BodyCase {
    const char* name;
    const char* proxyKey;  // the squid asking for Digest, or the one asking for Basic
    size_t size;
    const char* flag;  // how the body goes
};

void PrintTo(const BodyCase& tested, std::ostream* out) { *out << tested.name; }

class ProxyAuthBody : public testing::TestWithParam<BodyCase> {
protected:
    static constexpr int kRounds = 4;

    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        proxytest::useUnreachableStore(env_);
    }

    // A host of its own with the body in `body` and the form wave `fields`.
    void freshHost(const std::string& upload) {
        host_.reset();
        host_ = proxytest::startHost(testsupport::netfetchOptions());
        ASSERT_EQ(host_
                      ->run("String body = \"\"\nnetfetch " + quote("file://" + upload) +
                            ", body\nMake/O/T/N=2 fields = {\"field\", body}")
                      .code,
                  0);
    }

    std::string str(const char* name) { return host_->stringVar(name).value_or("<unset>"); }
    double num(const char* name) { return host_->numVar(name).value_or(-1); }

    testsupport::ScopedEnvironment env_;
    std::unique_ptr<xophost::Host> host_;
};

// Bytes of every value in an order that shows a dropped or doubled chunk.
std::string bodyBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

TEST_P(ProxyAuthBody, ArrivesWholeEveryTime) {
    const BodyCase& c = GetParam();
    const std::string body = bodyBytes(c.size);
    const std::string upload = (testsupport::tempDir() / "body.bin").string();
    testsupport::writeFile(upload, body);
    const std::string key = c.proxyKey;
    const std::string flag = std::string(c.flag) == "/FTP" ? "/FTP=" + quote(upload) : c.flag;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        freshHost(upload);
        // /TIME only keeps a hanging call from holding up the run.
        const xophost::Outcome outcome = host_->run(
            "String proxy = " + quote(server(key)) +
            "\nString cred = " + quote(server(key + "_USER") + ":" + server(key + "_PASS")) +
            "\nString echoed = \"\"\nnetfetch/TIME=30/PROX=proxy/PPAS=cred" + flag + " " +
            quote(server("NGINX") + "/echo") + ", echoed");
        ASSERT_EQ(outcome.code, 0) << outcome.error;
        ASSERT_EQ(num("V_Flag"), 0.0) << str("S_error");
        EXPECT_EQ(num("V_responseCode"), 200.0) << str("S_headers");
        const std::string echoed = str("echoed");
        if (flag == "/FORM=fields")
            EXPECT_NE(echoed.find("name=\"field\"\r\n\r\n" + body + "\r\n--"), std::string::npos)
                << echoed.size() << " bytes echoed";
        else
            EXPECT_TRUE(echoed == body) << echoed.size() << " bytes echoed";
        proxytest::expectNoSecret(outcome);
    }
}

constexpr size_t kKiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    ProxyAuth, ProxyAuthBody,
    testing::Values(BodyCase{"digest post 63 KiB", "SQUID", 63 * kKiB, "/POST=body"},
                    BodyCase{"digest post 64 KiB", "SQUID", 64 * kKiB, "/POST=body"},
                    BodyCase{"digest post 1 MiB", "SQUID", 1024 * kKiB, "/POST=body"},
                    BodyCase{"digest post 4 MiB", "SQUID", 4096 * kKiB, "/POST=body"},
                    BodyCase{"basic post 63 KiB", "SQUID_BASIC", 63 * kKiB, "/POST=body"},
                    BodyCase{"basic post 64 KiB", "SQUID_BASIC", 64 * kKiB, "/POST=body"},
                    BodyCase{"basic post 1 MiB", "SQUID_BASIC", 1024 * kKiB, "/POST=body"},
                    BodyCase{"basic post 4 MiB", "SQUID_BASIC", 4096 * kKiB, "/POST=body"},
                    BodyCase{"digest form 1 MiB", "SQUID", 1024 * kKiB, "/FORM=fields"},
                    BodyCase{"basic form 1 MiB", "SQUID_BASIC", 1024 * kKiB, "/FORM=fields"},
                    BodyCase{"digest upload 1 MiB", "SQUID", 1024 * kKiB, "/FTP"},
                    BodyCase{"basic upload 1 MiB", "SQUID_BASIC", 1024 * kKiB, "/FTP"}),
    testsupport::CaseName());

}  // namespace
