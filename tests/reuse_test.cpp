// What calls keep between them: connections, TLS sessions and the parsed CA
// store.  Calls reuse a connection where libcurl allows it, and a
// connection made through one proxy, or with one set of credentials, never
// carries a call with another.  The FAULTS server's /connection and /ntlm
// answer with the client's port, which tells one connection from another.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "tests/support/cache_counts.h"
#include "tests/support/environment.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/proxy_support.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace {

using testsupport::quote;
using testsupport::server;

// V_Flag of a call whose transfer may fail.
double flagOf(xophost::Host& host, const std::string& call) {
    host.run("V_Flag = -1");
    const xophost::Outcome out = host.run(call);
    EXPECT_EQ(out.code, 0) << call << ": " << out.error;
    return host.numVar("V_Flag").value_or(-1);
}

class Reuse : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);
    }

    // The body of a call that must succeed; a failure shows S_error.
    std::string fetched(const std::string& call) {
        host->run("S_getHttp = \"\"");
        const xophost::Outcome out = host->run(call);
        EXPECT_EQ(out.code, 0) << call << ": " << out.error;
        EXPECT_EQ(host->numVar("V_Flag"), 0.0)
            << call << ": " << host->stringVar("S_error").value_or("<unset>");
        return host->stringVar("S_getHttp").value_or("");
    }

    double flagOf(const std::string& call) { return ::flagOf(*host, call); }

    std::string connection() {
        return fetched("netfetch " + quote(server("FAULTS") + "/connection"));
    }

    std::string ntlm(const std::string& flags) {
        return fetched("netfetch" + flags + " " + quote(server("FAULTS") + "/ntlm"));
    }

    // The process's open sockets: the test's own thread makes every call.
    static int openSockets() { return testsupport::openSocketCount(); }

    static std::string portOf(const std::string& reply) {
        const size_t at = reply.rfind("connection ");
        return at == std::string::npos ? "<none>" : reply.substr(at);
    }

    testsupport::ScopedEnvironment env;  // outlives the host
    xophost::HostOptions options = testsupport::netfetchOptions();
    std::unique_ptr<xophost::Host> host = proxytest::startHost(options);
};

TEST_F(Reuse, CallsShareAConnectionUntilTheHostQuits) {
    const int socketsBefore = openSockets();
    const std::string first = connection();
    ASSERT_NE(first.find("connection "), std::string::npos) << first;
    EXPECT_EQ(connection(), first) << "the second call did not reuse the connection";
    EXPECT_GT(openSockets(), socketsBefore) << "the idle connection is kept open";

    host->quit();  // message 12 closes the idle connection ...
    EXPECT_EQ(openSockets(), socketsBefore) << "a connection outlived message 12";
    host->newExperiment();  // ... and message 1 starts afresh
    const std::string after = connection();
    ASSERT_NE(after.find("connection "), std::string::npos) << after;
    EXPECT_NE(after, first);
    EXPECT_EQ(connection(), after);
}

// NTLM authenticates a connection, not a request: a connection that one
// user's call authenticated must not carry another user's call, nor a call
// without credentials.
TEST_F(Reuse, NtlmConnectionsCarryOnlyTheirOwnCredentials) {
    const std::string alice = ntlm("/PASS=\"alice:first\"");
    ASSERT_EQ(alice.substr(0, 11), "user alice ") << alice;
    EXPECT_EQ(ntlm("/PASS=\"alice:first\""), alice) << "the same user reuses the connection";

    const std::string bob = ntlm("/PASS=\"bob:second\"");
    EXPECT_EQ(bob.substr(0, 9), "user bob ") << bob;
    EXPECT_NE(portOf(bob), portOf(alice));
    EXPECT_EQ(ntlm(""), "authenticate\n") << "a call without credentials rode an NTLM connection";
    EXPECT_EQ(ntlm("/PASS=\"alice:first\"").substr(0, 11), "user alice ");
}

// The tunnel to an HTTPS server is authenticated once, when it is opened:
// calls with other proxy credentials, or none, must open their own.
TEST_F(Reuse, ProxyTunnelsCarryOnlyTheirOwnCredentials) {
    const std::string url = quote(server("NGINX_TLS") + "/");
    const std::string proxy = "String proxy = " + quote(proxytest::proxyUrl()) +
                              "\nString cred = " + quote(proxytest::credentials()) + "\n";
    host->run(proxy);
    EXPECT_EQ(flagOf("netfetch/PROX=proxy/PPAS=cred " + url), 0.0);
    EXPECT_EQ(flagOf("netfetch/PROX=proxy/PPAS=cred " + url), 0.0);
    EXPECT_EQ(flagOf("netfetch/PROX=proxy/PPAS=\"" + server("PROXY_USER") + ":wrong\" " + url),
              1.0);
    EXPECT_EQ(flagOf("netfetch/PROX=proxy " + url), 1.0);
    EXPECT_EQ(flagOf("netfetch/PROX=proxy/PPAS=cred " + url), 0.0);
}

TEST_F(Reuse, ProxiedAndDirectCallsKeepTheirOwnConnections) {
    using proxytest::Route;
    EXPECT_EQ(proxytest::fetch(*host, "/PROX=proxy/PPAS=cred"), Route::Proxied);
    EXPECT_EQ(proxytest::fetch(*host, "/PROX=\"\""), Route::Direct);
    EXPECT_EQ(proxytest::fetch(*host, "/PROX=proxy/PPAS=cred"), Route::Proxied);
    EXPECT_EQ(proxytest::fetch(*host, "/PROX=proxy"), Route::Refused);
    EXPECT_EQ(proxytest::fetch(*host, "/PROX=\"\""), Route::Direct);
}

// An FTP or SFTP login belongs to its connection: a wrong password, or none,
// after a right one must fail.
TEST_F(Reuse, LoginsCarryOnlyTheirOwnCalls) {
    env.set(testsupport::kHomeVariable, server("SSH_HOME_KNOWN"));  // read when a transfer starts
    struct Login {
        std::string url, user, password;
    };
    testsupport::writeFile(std::filesystem::path(server("FTP_ROOT")) / "reuse.txt", "login body");
    testsupport::writeFile(std::filesystem::path(server("SSH_ROOT")) / "reuse.txt", "login body");
    const std::vector<Login> logins = {
        {server("FTP") + "/reuse.txt", server("FTP_USER"), server("FTP_PASS")},
        {"sftp://127.0.0.1:" + server("SSH_PORT") + server("SSH_ROOT") + "/reuse.txt",
         server("SSH_USER"), server("SSH_PASS")},
    };
    for (const Login& login : logins) {
        SCOPED_TRACE(login.url);
        const std::string url = quote(login.url);
        host->run("String good = " + quote(login.user + ":" + login.password));
        EXPECT_EQ(fetched("netfetch/PASS=good " + url), "login body");
        EXPECT_EQ(fetched("netfetch/PASS=good " + url), "login body");
        EXPECT_EQ(flagOf("netfetch/PASS=" + quote(login.user + ":wrong") + " " + url), 1.0);
        EXPECT_EQ(flagOf("netfetch " + url), 1.0) << "a call without credentials rode the login";
        EXPECT_EQ(fetched("netfetch/PASS=good " + url), "login body");
    }
}

// The CA store is parsed once, but each new connection is still verified:
// by its chain and by the name it was asked for.
TEST_F(Reuse, EveryNewTlsConnectionIsVerified) {
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / "reuse_tls.txt", "tls");
    const std::string path = "/reuse_tls.txt";
    const std::string trusted = server("NGINX_TLS");
    const std::string byName = "https://localhost:" + trusted.substr(trusted.rfind(':') + 1);
    struct Case {
        std::string url;
        const char* error;  // part of S_error; null for success
    };
    const std::vector<Case> cases = {
        {trusted, nullptr},
        {server("NGINX_TLS_UNTRUSTED"), "SSL certificate problem"},
        {trusted, nullptr},
        {byName, "no alternative certificate subject name matches"},
        {server("NGINX_TLS_UNTRUSTED"), "SSL certificate problem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.error == nullptr) {
            EXPECT_EQ(fetched("netfetch " + quote(c.url + path)), "tls");
            continue;
        }
        EXPECT_EQ(flagOf("netfetch " + quote(c.url + path)), 1.0);
        const std::string error = host->stringVar("S_error").value_or("");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Threads that share the cache keep their connections: with room for fewer
// connections than threads they would close and reopen them all the time.
TEST_F(Reuse, ThreadsKeepTheirConnections) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    std::string source;
    for (int call = 0; call < kCalls; ++call)
        source +=
            "netfetch " + quote(server("FAULTS") + "/connection") + "\nprint V_Flag, S_getHttp\n";
    std::set<std::string> connections;
    for (const xophost::Outcome& out : host->runOnThreads(source, kThreads)) {
        ASSERT_EQ(out.code, 0) << out.error;
        size_t lines = 0;
        for (size_t at = out.output.find("0 connection "); at != std::string::npos;
             at = out.output.find("0 connection ", at + 1), ++lines)
            connections.insert(out.output.substr(at, out.output.find('\n', at) - at));
        EXPECT_EQ(lines, size_t{kCalls}) << out.output;
    }
    EXPECT_LE(connections.size(), size_t{kThreads});
}

// The host quits (message 12) while a worker's call is in the middle of its
// transfer: the cache it leased must stay until that call is done with it,
// and the worker's next call, over TLS, gets a cache of its own.
TEST_F(Reuse, ACallMidTransferKeepsTheCacheThroughMessage12) {
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / "reuse_after.txt",
                           "after quitting");
    // 20 bytes, held after the first 10.
    testsupport::HoldingPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nfirst half",
                                  " and end.\n");
    xophost::Outcome worker;
    std::thread caller([&] {
        worker = host->runOnThreads("netfetch " + quote(peer.url()) +
                                        "\nprint V_Flag, S_error, S_getHttp\nnetfetch " +
                                        quote(server("NGINX_TLS") + "/reuse_after.txt") +
                                        "\nprint V_Flag, S_error, S_getHttp",
                                    1)
                     .at(0);
    });
    peer.waitUntilHolding();
    host->quit();
    peer.release();
    caller.join();
    ASSERT_EQ(worker.code, 0) << worker.error;
    EXPECT_EQ(worker.output, "0  first half and end.\n\n0  after quitting\n");
    // What the worker's second call set up again goes at the next message 12,
    // which the host sends when this session ends.
    host->newExperiment();
}

// A host with the plug-in built to count what its cache makes and frees
// (support/cache_counts.h); counts are taken from before the host starts.
class CountedCache : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useUnreachableStore(env);
        options.plugins = {COUNTED_PLUGIN_BUNDLE};
        host = proxytest::startHost(options);
    }
    long caches() const { return testsupport::sharesAlive() - sharesBefore; }
    long caStoreLoads() const { return testsupport::caStoreLoads() - loadsBefore; }
    long multisMade() const { return testsupport::multisMade() - multisBefore; }
    long multisAlive() const { return testsupport::multisAlive() - multisAliveBefore; }

    testsupport::ScopedEnvironment env;  // outlives the host
    xophost::HostOptions options = testsupport::netfetchOptions();
    const long sharesBefore = testsupport::sharesAlive();
    const long loadsBefore = testsupport::caStoreLoads();
    const long multisBefore = testsupport::multisMade();
    const long multisAliveBefore = testsupport::multisAlive();
    std::unique_ptr<xophost::Host> host;
};

// Threads that take and give back the cache at the same time, call after
// call, share one cache and leave its count of leases right: message 12
// then frees it and closes every connection they kept.  A few sessions, for
// a few first calls racing to make the cache.
TEST_F(CountedCache, ThreadsTakingItAtOnceShareOneThatMessage12Frees) {
    constexpr int kSessions = 4;
    constexpr int kThreads = 16;
    constexpr int kCalls = 25;
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / "reuse_threads.txt", "t");
    const int socketsBefore = testsupport::openSocketCount();
    std::string source, expected;
    for (int call = 0; call < kCalls; ++call) {
        source += "netfetch \"file:///dev/null\"\nnetfetch " +
                  quote(server("NGINX") + "/reuse_threads.txt") + "\nprint V_Flag, S_getHttp\n";
        expected += "0 t\n";
    }
    for (int session = 0; session < kSessions; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        if (session > 0) host->newExperiment();
        for (const xophost::Outcome& out : host->runOnThreads(source, kThreads)) {
            ASSERT_EQ(out.code, 0) << out.error;
            EXPECT_EQ(out.output, expected);
        }
        EXPECT_EQ(caches(), 1) << "the threads did not share one cache";
        host->quit();
        EXPECT_EQ(caches(), 0) << "the cache outlived message 12";
        EXPECT_EQ(testsupport::openSocketCount(), socketsBefore)
            << "a connection outlived message 12";
    }
}

// The trusted certificates are loaded once for all the calls of a session,
// on any thread, by the first call that makes a TLS connection: calls
// without TLS load nothing.
TEST_F(CountedCache, TrustedCertificatesAreLoadedOnceForAllCallsOnEveryThread) {
#ifndef NETFETCH_OPENSSL_CA_STORE
    GTEST_SKIP() << "libcurl loads the certificates for each connection in this build";
#endif
    testsupport::writeFile(std::filesystem::path(server("NGINX_ROOT")) / "reuse_loads.txt", "tls");
    testsupport::writeFile(std::filesystem::path(server("FTP_ROOT")) / "reuse_loads.txt", "tls");
    const std::string check = "\nprint V_Flag, S_error, S_getHttp\n";
    const std::string plain = "netfetch " + quote(server("NGINX") + "/reuse_loads.txt") + check;
    const std::string ftp =
        "netfetch/PASS=" + quote(server("FTP_USER") + ":" + server("FTP_PASS")) + " " +
        quote(server("FTP") + "/reuse_loads.txt") + check;
    const std::string tls = "netfetch " + quote(server("NGINX_TLS") + "/reuse_loads.txt") + check;

    EXPECT_EQ(host->run(plain + ftp + plain).output, "0  tls\n0  tls\n0  tls\n");
    EXPECT_EQ(caStoreLoads(), 0) << "a call without TLS loaded the certificates";
    EXPECT_EQ(host->run(tls + tls).output, "0  tls\n0  tls\n");
    EXPECT_EQ(caStoreLoads(), 1);
    for (const xophost::Outcome& out : host->runOnThreads(tls + plain + tls, 8))
        EXPECT_EQ(out.output, "0  tls\n0  tls\n0  tls\n") << out.error;
    EXPECT_EQ(caStoreLoads(), 1);
}

// A store that cannot be loaded leaves the connection to libcurl's own
// loading, as without the cache: the call verifies the server and succeeds
// where libcurl can read the certificates.  The next new connection tries
// the store again; once loaded it serves every later one, which is still
// verified.  Each server here needs a connection of its own.
TEST_F(CountedCache, ACaStoreThatCannotBeLoadedLeavesTheConnectionToLibcurl) {
#ifndef NETFETCH_OPENSSL_CA_STORE
    GTEST_SKIP() << "libcurl loads the certificates for each connection in this build";
#endif
    struct Step {
        const char* server;
        bool refused;  // loads fail while this call runs
        double flag;   // V_Flag
        long loads;    // loads tried so far
    };
    const std::vector<Step> steps = {
        {"NGINX_TLS", true, 0, 1},  {"NGINX_H2", true, 0, 2},
        {"NGHTTPD", false, 0, 3},   {"NGINX_TLS_UNTRUSTED", false, 1, 3},
        {"NGINX_TLS", false, 0, 3},
    };
    struct Allowed {
        ~Allowed() { testsupport::refuseCaStoreLoads(false); }
    } allowedAfterwards;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.server);
        testsupport::refuseCaStoreLoads(step.refused);
        EXPECT_EQ(flagOf(*host, "netfetch " + quote(server(step.server) + "/")), step.flag)
            << host->stringVar("S_error").value_or("");
        EXPECT_EQ(caStoreLoads(), step.loads);
    }
}

// Calls borrow a multi handle that the cache keeps: one after another they
// use the same one, threads at once one each, and message 12 frees them all.
TEST_F(CountedCache, MultiHandlesAreKeptBetweenCallsUntilMessage12) {
    const std::string call = "netfetch " + quote(server("NGINX") + "/") + "\n";
    std::string calls;
    for (int i = 0; i < 10; ++i) calls += call;
    EXPECT_EQ(host->run(calls).code, 0);
    EXPECT_EQ(multisMade(), 1);
    for (const xophost::Outcome& out : host->runOnThreads(calls, 8)) EXPECT_EQ(out.code, 0);
    EXPECT_LE(multisMade(), 1 + 8);
    EXPECT_GE(multisAlive(), 1);
    host->quit();
    EXPECT_EQ(multisAlive(), 0) << "a multi handle outlived message 12";
}

// Message 12 while a call is mid-transfer: the call keeps its cache and its
// multi handle, and both go when it ends.
TEST_F(CountedCache, ACallMidTransferFreesItsCacheWhenItEnds) {
    testsupport::HoldingPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nfirst half",
                                  " and end.\n");
    xophost::Outcome worker;
    std::thread caller([&] {
        worker = host->runOnThreads(
                         "netfetch " + quote(peer.url()) + "\nprint V_Flag, S_error, S_getHttp", 1)
                     .at(0);
    });
    peer.waitUntilHolding();
    host->quit();
    EXPECT_EQ(caches(), 1) << "the cache went while a call held it";
    peer.release();
    caller.join();
    ASSERT_EQ(worker.code, 0) << worker.error;
    EXPECT_EQ(worker.output, "0  first half and end.\n\n");
    EXPECT_EQ(caches(), 0) << "the released cache outlived its last call";
    EXPECT_EQ(multisAlive(), 0) << "the call's multi handle outlived it";
}

}  // namespace
