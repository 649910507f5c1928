// Discovery with /PROX alone beyond a plain proxy variable: a proxy
// auto-config file that nginx serves, named the way libproxy reads it
// without a desktop (HTTP_PROXY=pac+http://...), which sends one URL
// through tinyproxy and another direct; and SOCKS answers, whose version a
// listener of the test's own sees in the first byte the client sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/host.h"
#include "tests/support/environment.h"
#include "tests/support/proxy_support.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace {

using proxytest::Route;
using proxytest::routeOf;
using testsupport::quote;
using testsupport::server;

// httpbin's /headers shows tinyproxy's Via; the marker is what the PAC file
// looks for, so only this URL goes through the proxy.
std::string proxiedUrl() { return server("HTTPBIN") + "/headers?show_env=1&via=pac"; }
std::string directUrl() { return server("HTTPBIN") + "/headers?show_env=1"; }

class PacTest : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        proxytest::useUnreachableStore(env_);
        pacName_ = "proxy-" + std::to_string(getpid()) + ".pac";
        testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / pacName_,
                               "function FindProxyForURL(url, host) {\n"
                               "    if (url.indexOf(\"via=pac\") >= 0)\n"
                               "        return \"PROXY 127.0.0.1:" +
                                   proxytest::proxyPort() +
                                   "\";\n"
                                   "    return \"DIRECT\";\n"
                                   "}\n");
        env_.set("HTTP_PROXY", "pac+" + server("NGINX") + "/" + pacName_);
    }

    // Discovers, with the proxy's credentials; the route the reply took.
    Route fetch(xophost::Host& host, const std::string& url) {
        const xophost::Outcome outcome =
            host.run("String cred = " + quote(proxytest::credentials()) +
                     "\nnetfetch/PROX/PPAS=cred " + quote(url));
        EXPECT_EQ(outcome.code, 0) << outcome.error;
        EXPECT_EQ(host.numVar("V_Flag"), 0.0) << host.stringVar("S_error").value_or("");
        return routeOf(host.stringVar("S_getHttp").value_or(""));
    }

    // How often nginx has served the PAC file.
    size_t pacFetches() {
        const std::string log = testsupport::readFile(std::filesystem::path(server("SERVERS_DIR")) /
                                                      "logs" / "nginx-access.log");
        size_t count = 0;
        for (size_t at = log.find("GET /" + pacName_); at != std::string::npos;
             at = log.find("GET /" + pacName_, at + 1))
            ++count;
        return count;
    }

    testsupport::ScopedEnvironment env_;  // outlives the hosts
    std::string pacName_;
};

TEST_F(PacTest, ThePacFileSendsOneUrlThroughTheProxyAndAnotherDirect) {
    const size_t fetchedBefore = pacFetches();
    auto host = proxytest::startHost(testsupport::netfetchOptions());
    EXPECT_EQ(fetch(*host, proxiedUrl()), Route::Proxied);
    EXPECT_EQ(fetch(*host, directUrl()), Route::Direct);
    // Without /PROX the call does not discover: libcurl ignores HTTP_PROXY.
    ASSERT_EQ(host->run("netfetch " + quote(proxiedUrl())).code, 0);
    EXPECT_EQ(routeOf(host->stringVar("S_getHttp").value_or("")), Route::Direct);
    // The discovery program is kept for the next call: the file is fetched once.
    EXPECT_EQ(pacFetches(), fetchedBefore + 1);
}

// Calls at the same time each take a program of their own; the programs
// are kept, so at most one fetch of the file for each of them.
TEST_F(PacTest, ThreadsDiscoverEachWithAProgramOfItsOwn) {
    const size_t fetchedBefore = pacFetches();
    auto host = proxytest::startHost(testsupport::netfetchOptions());
    const std::string script = "String cred = " + quote(proxytest::credentials()) +
                               "\nnetfetch/PROX/PPAS=cred " + quote(proxiedUrl()) +
                               "\nprint S_getHttp\nnetfetch/PROX/PPAS=cred " + quote(directUrl()) +
                               "\nprint S_getHttp";
    for (int round = 0; round < 3; ++round) {
        for (const xophost::Outcome& out : host->runOnThreads(script, 4)) {
            ASSERT_EQ(out.code, 0) << out.error;
            const size_t second = out.output.find("{\"headers\"", 1);
            ASSERT_NE(second, std::string::npos) << out.output;
            EXPECT_EQ(routeOf(out.output.substr(0, second)), Route::Proxied);
            EXPECT_EQ(routeOf(out.output.substr(second)), Route::Direct);
        }
    }
    EXPECT_GE(pacFetches(), fetchedBefore + 1);
    EXPECT_LE(pacFetches(), fetchedBefore + 4);
}

// The PAC runner (JavaScriptCore) never enters the host's process, so
// loading and unloading the plug-in again and again leaves nothing behind
// that could bring it down.
TEST_F(PacTest, DiscoveryOutlivesTheHost) {
    for (int life = 1; life <= 3; ++life) {
        SCOPED_TRACE("host life " + std::to_string(life));
        auto host = proxytest::startHost(testsupport::netfetchOptions());
        EXPECT_EQ(fetch(*host, proxiedUrl()), Route::Proxied);
        EXPECT_EQ(fetch(*host, directUrl()), Route::Direct);
        host.reset();  // message 12 and the plug-in unloaded
    }
}

// libproxy's socks:// means SOCKS5 with a fall-back to 4; libcurl would
// read it as SOCKS4.  A SOCKS5 greeting starts with 5, a SOCKS4 request
// with 4.  The listener never answers, so each call ends at its time limit.
TEST(DiscoveredSocks, GoesWithTheVersionLibproxyMeans) {
    struct Case {
        const char* scheme;
        char version;
    };
    for (const Case& c : {Case{"socks", 5}, Case{"socks4", 4}}) {
        SCOPED_TRACE(c.scheme);
        int port = 0;
        const int listener = testsupport::listenOnLoopback(&port);
        ASSERT_GE(listener, 0);
        testsupport::ScopedEnvironment env;
        proxytest::clearProxyEnvironment(env);
        env.set("HTTP_PROXY", std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port));
        {
            xophost::Host host(testsupport::netfetchOptions());
            const xophost::Outcome outcome =
                host.run("netfetch/PROX/TIME=1 " + quote(server("HTTPBIN") + "/get"));
            EXPECT_EQ(outcome.code, 0) << outcome.error;
            EXPECT_EQ(host.numVar("V_Flag"), 1.0);
        }
        // The connection waits in the backlog with what the client sent.
        const int connection = testsupport::acceptClient(listener);
        ASSERT_GE(connection, 0);
        char first = 0;
        EXPECT_EQ(testsupport::receiveSome(connection, &first, 1), 1);
        EXPECT_EQ(first, c.version);
        testsupport::closeSocket(connection);
        testsupport::closeSocket(listener);
    }
}

}  // namespace
