// A call's easy handle is kept and reset for the next call: nothing of one
// call (credentials, what libcurl learnt of the server's authentication,
// proxy, cookies, header lines, method, body, sink, time limit, error
// text, HTTP version) may reach the next.  Each case runs two calls on one
// host with the counting plug-in, which shows that the second call had the
// first one's handle (it makes none, nor does libcurl inside, where the
// plug-in links it statically); httpbin reports what the second call sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/host.h"
#include "tests/support/cache_counts.h"
#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

struct ReuseCase {
    const char* name;
    std::string first;                // statements, the first call among them
    std::string second;               // the call checked, which must succeed
    const char* absent;               // not in the second call's result (null: nothing)
    const char* present = nullptr;    // in the second call's result (null: nothing)
    const char* shown = "S_getHttp";  // the variable that holds its result
};

std::string httpbin(const std::string& path) { return quote(server("HTTPBIN") + path); }

std::string headerLines(const std::string& line) {
    return "Make/O/T/N=1 hdr = {" + quote(line) + "}\n";
}

class HandleReuse : public ::testing::TestWithParam<ReuseCase> {
protected:
    void SetUp() override {
        testsupport::writeFile(file, "uploaded");
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);
        options.plugins = {COUNTED_PLUGIN_BUNDLE};
        host = proxytest::startHost(options);
    }

    // The statements' %FILE%: a file of this test's own, as a string literal.
    std::string withFile(std::string statements) const {
        for (size_t at; (at = statements.find("%FILE%")) != std::string::npos;)
            statements.replace(at, 6, quote(file.string()));
        return statements;
    }

    const std::filesystem::path file = testsupport::tempDir() / "reuse.txt";
    testsupport::ScopedEnvironment env;  // outlives the host
    xophost::HostOptions options = testsupport::netfetchOptions();
    std::unique_ptr<xophost::Host> host;
};

TEST_P(HandleReuse, NothingOfOneCallReachesTheNext) {
    const ReuseCase& c = GetParam();
    host->run("String proxy = " + quote(proxytest::proxyUrl()) +
              "\nString cred = " + quote(proxytest::credentials()));
    const xophost::Outcome first = host->run(withFile(c.first));
    ASSERT_EQ(first.code, 0) << first.error;
    const long handlesBefore = testsupport::easyHandlesMade();
    host->run("String S_getHttp = \"\"\nString S_error = \"unset\"\nVariable V_Flag = -1");
    const xophost::Outcome second = host->run(c.second);
    ASSERT_EQ(second.code, 0) << second.error;
    EXPECT_EQ(host->numVar("V_Flag"), 0.0) << host->stringVar("S_error").value_or("");
    EXPECT_EQ(host->stringVar("S_error"), "");
    const std::string shown = host->stringVar(c.shown).value_or("");
    if (c.absent != nullptr) {
        EXPECT_EQ(shown.find(c.absent), std::string::npos) << shown;
    }
    if (c.present != nullptr) {
        EXPECT_NE(shown.find(c.present), std::string::npos) << shown;
    }
    EXPECT_EQ(testsupport::easyHandlesMade(), handlesBefore)
        << "the second call did not get the first one's handle";
}

const std::string kDigest = "netfetch/PASS=\"ann:pw1\" " + httpbin("/digest-auth/auth/ann/pw1");

INSTANTIATE_TEST_SUITE_P(
    Cases, HandleReuse,
    ::testing::Values(
        ReuseCase{"basic credentials",
                  "netfetch/PASS=\"ann:pw1\" " + httpbin("/basic-auth/ann/pw1"),
                  "netfetch " + httpbin("/headers"), "Authorization"},
        ReuseCase{"digest credentials", kDigest, "netfetch " + httpbin("/headers"),
                  "Authorization"},
        // Had the handle kept that Digest was picked, Basic would not be.
        ReuseCase{"authentication learnt", kDigest,
                  "netfetch/PASS=\"bob:pw2\" " + httpbin("/basic-auth/bob/pw2"), nullptr,
                  "\"user\":\"bob\""},
        ReuseCase{"a line added",
                  headerLines("X-Leaked: yes") + "netfetch/HDR=hdr " + httpbin("/headers"),
                  "netfetch " + httpbin("/headers"), "X-Leaked"},
        ReuseCase{"a line removed",
                  headerLines("User-Agent:") + "netfetch/HDR=hdr " + httpbin("/headers"),
                  "netfetch " + httpbin("/headers"), nullptr, "libcurl-agent/1.0"},
        ReuseCase{"cookies", "netfetch " + httpbin("/cookies/set?leaked=yes"),
                  "netfetch " + httpbin("/cookies"), "leaked"},
        ReuseCase{"a body", "netfetch/POST=\"leaked=yes\" " + httpbin("/post"),
                  "netfetch " + httpbin("/anything"), "leaked", "\"method\":\"GET\""},
        ReuseCase{"a method", "netfetch/METH=\"PUT\" " + httpbin("/anything"),
                  "netfetch " + httpbin("/anything"), nullptr, "\"method\":\"GET\""},
        ReuseCase{"no body", "netfetch/METH=\"HEAD\" " + httpbin("/anything"),
                  "netfetch " + httpbin("/anything"), nullptr, "\"method\":\"GET\""},
        ReuseCase{"a proxy", "netfetch/PROX=proxy/PPAS=cred " + httpbin("/headers?show_env=1"),
                  "netfetch " + httpbin("/headers?show_env=1"), "tinyproxy", "\"Host\""},
        ReuseCase{"a file", "netfetch/FILE=%FILE% " + httpbin("/headers"),
                  "netfetch " + httpbin("/headers"), nullptr, "\"Host\""},
        ReuseCase{"an upload", "netfetch/FTP=%FILE% " + httpbin("/put"),
                  "netfetch " + httpbin("/anything"), "uploaded", "\"method\":\"GET\""},
        // A kept limit of one second would end this call.
        ReuseCase{"a time limit", "netfetch/TIME=1 " + quote(server("FAULTS") + "/slow"),
                  "netfetch " + httpbin("/delay/2"), nullptr, "\"url\""},
        ReuseCase{"a failure", "netfetch \"http://127.0.0.1:1/\"",
                  "netfetch " + httpbin("/headers"), nullptr, "\"Host\""},
        // A body goes over HTTP/1.1; the next call offers HTTP/2 again, which
        // a server of HTTP/2 alone needs.  (A connection that the body's call
        // left to another server keeps its HTTP/1.1 for whoever reuses it.)
        ReuseCase{"HTTP/1.1 for a body",
                  "netfetch/POST=\"x\" " + quote(server("NGINX_H2") + "/echo"),
                  "netfetch " + quote(server("NGHTTPD") + "/"), nullptr, "HTTP/2 ", "S_headers"}),
    testsupport::CaseName());

// A failed call's text is its own, not the one before.
TEST(HandleReuseErrors, EachFailureHasItsOwnText) {
    xophost::HostOptions options = testsupport::netfetchOptions();
    options.plugins = {COUNTED_PLUGIN_BUNDLE};
    xophost::Host host(options);
    ASSERT_EQ(host.run("netfetch \"http://127.0.0.1:1/\"").code, 0);
    const long handlesBefore = testsupport::easyHandlesMade();
    const std::string refused = host.stringVar("S_error").value_or("");
    EXPECT_NE(refused.find("Failed to connect"), std::string::npos) << refused;
    ASSERT_EQ(host.run("netfetch \"http://[::1\"").code, 0);
    const std::string malformed = host.stringVar("S_error").value_or("");
    EXPECT_EQ(host.numVar("V_Flag"), 1.0);
    EXPECT_EQ(malformed.find("Failed to connect"), std::string::npos) << malformed;
    EXPECT_FALSE(malformed.empty());
    EXPECT_EQ(testsupport::easyHandlesMade(), handlesBefore) << "the call had a handle of its own";
}

}  // namespace
