// What the plug-in makes of discovery's answer for /PROX without a value.
// The answer comes from the stand-in of support/discovery.h (libproxy's on
// Linux, in place of the proxy-discovery program; WinHTTP's on Windows), and the environment names
// a proxy on which nothing listens, which libcurl would use on its own: a reply that arrives shows
// the plug-in applied the answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/discovery.h"
#include "tests/support/proxy_support.h"
#include "tests/support/support.h"

namespace {

using proxytest::Route;
using testsupport::server;

struct DiscoveryCase {
    const char* what;
    // libproxy's entries; "PROXY" stands for the run's tinyproxy.
    std::optional<std::vector<std::string>> entries;
    Route route;
};

std::vector<std::string> withProxy(std::vector<std::string> entries) {
    for (std::string& entry : entries)
        if (entry == "PROXY") entry = proxytest::proxyUrl();
    return entries;
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        proxytest::useUnreachableStore(env_);
        deadProxy_ = "http://127.0.0.1:" + std::to_string(testsupport::closedPort());
        env_.set("http_proxy", deadProxy_);
        host_ = proxytest::startHost(testsupport::discoveryHostOptions());
    }

    testsupport::ScopedEnvironment env_;  // outlives the host
    std::string deadProxy_;
    std::unique_ptr<xophost::Host> host_;
};

class ProxyDiscovery : public Discovery, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(ProxyDiscovery, TheAnswersFirstEntryDecidesOverTheEnvironment) {
    const DiscoveryCase& c = GetParam();
    ASSERT_EQ(proxytest::fetch(*host_, "/PPAS=cred"), Route::Failed)
        << "without /PROX libcurl takes the environment's proxy";

    std::optional<std::vector<std::string>> entries;
    if (c.entries) entries = withProxy(*c.entries);
    testsupport::ScopedDiscovery discovery(entries);
    EXPECT_EQ(proxytest::fetch(*host_, "/PROX/PPAS=cred"), c.route);
    const bool seen = testsupport::ScopedDiscovery::seesQuestions();
    if (seen) {
        EXPECT_EQ(discovery.urlsAsked(),
                  std::vector<std::string>{server("HTTPBIN") + "/headers?show_env=1"});
    }

    // Worker threads discover for themselves, with the same outcome.
    for (const xophost::Outcome& out :
         host_->runOnThreads(proxytest::script("/PROX/PPAS=cred"), 3)) {
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(proxytest::routeOf(out.output), c.route);
    }
    if (seen) {
        EXPECT_EQ(discovery.urlsAsked().size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyDiscovery,
    ::testing::Values(
        DiscoveryCase{"direct", std::vector<std::string>{"direct://"}, Route::Direct},
        DiscoveryCase{"direct in capitals", std::vector<std::string>{"DIRECT://"}, Route::Direct},
        DiscoveryCase{"direct then a proxy", std::vector<std::string>{"direct://", "PROXY"},
                      Route::Direct},
        DiscoveryCase{"no entries", std::vector<std::string>{}, Route::Direct},
        DiscoveryCase{"no list", std::nullopt, Route::Direct},
        DiscoveryCase{"a proxy", std::vector<std::string>{"PROXY"}, Route::Proxied},
        DiscoveryCase{"a proxy then direct", std::vector<std::string>{"PROXY", "direct://"},
                      Route::Proxied}),
    testsupport::CaseName());

// What discovery found is what /S saves, a direct connection as no proxy.
TEST_F(Discovery, SavedDefaultIsWhatDiscoveryFound) {
    {
        testsupport::ScopedDiscovery discovery(std::vector<std::string>{proxytest::proxyUrl()});
        ASSERT_EQ(proxytest::fetch(*host_, "/S/PROX"), Route::Refused);
    }
    EXPECT_EQ(proxytest::fetch(*host_, "/PPAS=cred"), Route::Proxied) << "the saved proxy";
    {
        testsupport::ScopedDiscovery discovery(std::vector<std::string>{"direct://"});
        ASSERT_EQ(proxytest::fetch(*host_, "/S/PROX"), Route::Direct);
    }
    // Nothing saved now: libcurl is back to the environment's dead proxy.
    EXPECT_EQ(proxytest::fetch(*host_, "/PPAS=cred"), Route::Failed);
}

}  // namespace
