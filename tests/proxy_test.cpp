// Proxies per call, discovered through libproxy, and saved as defaults.
// Every request goes to httpbin's /headers; tinyproxy adds a Via header, so
// the reply shows whether the request went through the proxy, and a reply
// without httpbin's JSON is the proxy refusing missing credentials.
//
// These tests point the session bus at a socket that does not exist, so the
// credential store is out of reach and nothing saved by another test can
// reach their calls.  The test that uses the real store is in
// proxy_store_test.cpp.  Windows has no such switch for its Credential
// Manager: the tests that need the store out of reach are skipped there,
// and the others save no credentials.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "operation/params.h"
#include "operation/proxy/prefs_record.h"
#include "tests/support/discovery.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/proxy_support.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/silent_bus.h"
#include "tests/support/sockets.h"
#include "tests/support/support.h"

namespace {

using proxytest::Route;
using proxytest::routeOf;
using testsupport::quote;
using testsupport::server;

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env_);
        proxytest::useUnreachableStore(env_);
        options_ = testsupport::netfetchOptions();
    }

    xophost::Host& host() {
        if (!host_) host_ = proxytest::startHost(options_);
        return *host_;
    }
    void restartHost() {
        host_.reset();
        host();
    }
    // Runs netfetch with these flags on the main thread; the reply's route.
    Route fetch(const std::string& flags) { return proxytest::fetch(host(), flags); }
    std::string prefsBytes() { return testsupport::readFile(proxytest::prefsFile(options_)); }

    testsupport::ScopedEnvironment env_;  // outlives the host
    xophost::HostOptions options_;
    std::unique_ptr<xophost::Host> host_;
};

TEST_F(ProxyTest, GivenProxyCarriesTheTransferWithTheGivenCredentials) {
    EXPECT_EQ(fetch("/PROX=proxy/PPAS=cred"), Route::Proxied);
    EXPECT_EQ(fetch("/PROX=proxy"), Route::Refused);
    EXPECT_EQ(fetch(""), Route::Direct);
}

TEST_F(ProxyTest, EmptyGivenProxyTurnsOffTheEnvironmentsProxy) {
    env_.set("http_proxy", proxytest::proxyUrl());
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Proxied);  // libcurl's own default
    EXPECT_EQ(fetch("/PROX=\"\"/PPAS=cred"), Route::Direct);
}

// libcurl ignores HTTP_PROXY in capitals for http URLs, libproxy reads it:
// a proxied reply can only come from discovery.
TEST_F(ProxyTest, DiscoveryFindsTheProxyForTheUrl) {
    env_.set("HTTP_PROXY", proxytest::proxyUrl());
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Direct);
    EXPECT_EQ(fetch("/PROX/PPAS=cred"), Route::Proxied);
    // Threads discover at once through the one libproxy factory of the process.
    for (const xophost::Outcome& out :
         host().runOnThreads(proxytest::script("/PROX/PPAS=cred"), 4)) {
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(routeOf(out.output), Route::Proxied);
    }
}

TEST_F(ProxyTest, DiscoveryAnsweringDirectConnectsDirectlyAndSavesNoProxy) {
    env_.set("HTTP_PROXY", proxytest::proxyUrl());
    ASSERT_EQ(fetch("/S/PROX=proxy"), Route::Refused);
    ASSERT_EQ(fetch("/PPAS=cred"), Route::Proxied);  // the saved proxy

    // libcurl also honours no_proxy, so it is set only while discovering.
    env_.set("no_proxy", "127.0.0.1");
    EXPECT_EQ(fetch("/S/PROX"), Route::Direct);
    env_.unset("no_proxy");
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Direct);  // the saved proxy is now empty
}

// Names of real proxies that merely contain "direct"; *.localhost is the
// loopback address to libcurl.
TEST_F(ProxyTest, DiscoveredProxyNamedLikeDirectIsStillUsed) {
    options_ = testsupport::discoveryHostOptions();
    for (std::string name : {"redirector.localhost", "DIRECT.localhost", "direct.localhost"}) {
        std::string proxy = "http://" + name + ":" + proxytest::proxyPort();
        {
            testsupport::ScopedDiscovery discovery(std::vector<std::string>{proxy});
            EXPECT_EQ(fetch("/PROX/PPAS=cred"), Route::Proxied) << proxy;
        }
        // A given proxy is never looked at, whatever its name.
        ASSERT_EQ(host().run("String named = " + quote(proxy)).code, 0);
        EXPECT_EQ(fetch("/PROX=named/PPAS=cred"), Route::Proxied) << proxy;
    }
}

TEST_F(ProxyTest, GivenProxyAndCredentialsApplyOnEveryThread) {
    for (const xophost::Outcome& out :
         host().runOnThreads(proxytest::script("/PROX=proxy/PPAS=cred"), 4)) {
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(routeOf(out.output), Route::Proxied);
    }
    for (const xophost::Outcome& out : host().runOnThreads(proxytest::script("/PROX=proxy"), 2))
        EXPECT_EQ(routeOf(out.output), Route::Refused);
}

TEST_F(ProxyTest, WorkerThreadsNeitherApplyNorSaveDefaults) {
    ASSERT_EQ(fetch("/S/PROX=proxy"), Route::Refused);  // saved, though refused without credentials

    for (const xophost::Outcome& out : host().runOnThreads(proxytest::script("/PPAS=cred"), 2))
        EXPECT_EQ(routeOf(out.output), Route::Direct);
    // Saving on a worker would reach the unreachable store and fail the call.
    for (const xophost::Outcome& out :
         host().runOnThreads(proxytest::script("/S/PROX=\"\"/PPAS=cred"), 2)) {
        EXPECT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(routeOf(out.output), Route::Direct);
    }
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Proxied);
}

TEST_F(ProxyTest, PreferencesOffApplyNothingButSaveStillSaves) {
    ASSERT_EQ(host().run("Preferences 0").code, 0);
    EXPECT_EQ(fetch("/S/PROX=proxy"), Route::Refused);
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Direct);
    ASSERT_EQ(host().run("Preferences 1").code, 0);
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Proxied);
}

TEST_F(ProxyTest, SavedProxySurvivesQuittingTheHost) {
    ASSERT_EQ(fetch("/S/PROX=proxy"), Route::Refused);
    EXPECT_EQ(fetch("/S"), Route::Refused);  // saves nothing, applies the saved proxy
    restartHost();
    EXPECT_EQ(fetch("/PPAS=cred"), Route::Proxied);
}

// A port written with 2100 leading zeros: cut at 2048 bytes it would name no port.
TEST_F(ProxyTest, LongProxyIsUsedWholeAndSavedCut) {
    std::string longProxy = "http://127.0.0.1:" + std::string(2100, '0') + proxytest::proxyPort();
    ASSERT_EQ(host().run("String longProxy = " + quote(longProxy)).code, 0);
    EXPECT_EQ(fetch("/S/PROX=longProxy"), Route::Refused);  // reached the proxy
    host().quit();

    std::string saved = prefsBytes();
    ASSERT_EQ(saved.size(), sizeof(netFetchPrefs));
    EXPECT_EQ(saved.substr(0, 2048), longProxy.substr(0, 2048));
    EXPECT_EQ(saved.substr(2048), std::string(sizeof(netFetchPrefs) - 2048, '\0'));
}

// Credentials written into a proxy URL are as secret as those of /PPAS: they
// go to the credential store, never into the preferences.  With the store
// out of reach the save fails whole, so not even the bare proxy is saved.
// (The saved record of a save that succeeds: proxy_store_test.cpp.)
TEST_F(ProxyTest, CredentialsInASavedProxyUrlStayOutOfThePreferences) {
    for (std::string inUrl :
         {"http://" + proxytest::credentials() + "@127.0.0.1:" + proxytest::proxyPort(),
          proxytest::credentials() + "@127.0.0.1:" + proxytest::proxyPort()}) {
        SCOPED_TRACE(inUrl.find("://") == std::string::npos ? "no scheme" : "with scheme");
        restartHost();
        ASSERT_EQ(host().run("String inUrl = " + quote(inUrl)).code, 0);
        EXPECT_EQ(fetch("/PROX=inUrl"), Route::Proxied);  // the transfer uses them

        xophost::Outcome saved = host().run(proxytest::call("/S/PROX=inUrl"));
        EXPECT_EQ(saved.code, 10002) << saved.error;
        proxytest::expectNoSecret(saved);
        EXPECT_EQ(fetch("/PPAS=cred"), Route::Direct);  // no proxy saved
        host().quit();
        EXPECT_FALSE(std::filesystem::exists(proxytest::prefsFile(options_)));
    }
}

// libcurl takes texts of at most 8,000,000 bytes; a longer one would be left
// unset and the request sent past the proxy or without its credentials.
TEST_F(ProxyTest, ProxyOrCredentialsLongerThanLibcurlTakesFailTheCall) {
    std::string grow = "String huge = \"x\"";
    for (int i = 0; i < 23; ++i) grow += "\nhuge = huge + huge";  // 8 MiB
    ASSERT_EQ(host().run(grow).code, 0);
    for (std::string flags : {"/S/PROX=huge", "/PROX=proxy/PPAS=huge"}) {
        SCOPED_TRACE(flags);
        const xophost::Outcome out = host().run(proxytest::call(flags));
        EXPECT_EQ(out.code, kProxyTextRefusedError) << out.error;
        EXPECT_EQ(host().numVar("V_Flag"), 1.0);
    }
    host().quit();
    EXPECT_FALSE(std::filesystem::exists(proxytest::prefsFile(options_))) << "nothing saved";
}

TEST_F(ProxyTest, NulEndsTheGivenProxyAndCredentials) {
    std::string proxy = proxytest::proxyUrl();
    ASSERT_EQ(host()
                  .run("String nulProxy = " + quote(proxy + std::string(1, '\0') + "x:1") +
                       "\nString nulCred = " + quote(proxytest::credentials() + '\0' + "junk"))
                  .code,
              0);
    EXPECT_EQ(fetch("/S/PROX=nulProxy"), Route::Refused);
    EXPECT_EQ(fetch("/PROX=nulProxy/PPAS=nulCred"), Route::Proxied);
    host().quit();

    netFetchPrefs saved{};
    std::string bytes = prefsBytes();
    ASSERT_EQ(bytes.size(), sizeof saved);
    std::memcpy(&saved, bytes.data(), sizeof saved);
    EXPECT_EQ(fieldText(saved.proxy), proxy);
    EXPECT_EQ(std::string(saved.proxy + proxy.size(), sizeof saved.proxy - proxy.size()),
              std::string(sizeof saved.proxy - proxy.size(), '\0'));
}

TEST_F(ProxyTest, LegacyRecordWithCredentialsIsApplied) {
    proxytest::writeRecord(options_,
                           proxytest::record(proxytest::proxyUrl(), proxytest::credentials()));
    EXPECT_EQ(fetch(""), Route::Proxied);
    for (const xophost::Outcome& out : host().runOnThreads(proxytest::script(""), 2))
        EXPECT_EQ(routeOf(out.output), Route::Direct);
    ASSERT_EQ(host().run("Preferences 0").code, 0);
    EXPECT_EQ(fetch("/PROX=proxy"), Route::Refused);
}

TEST_F(ProxyTest, RecordOfAnotherSizeIsNotReadAndIsResetBySaving) {
    for (size_t size : {sizeof(netFetchPrefs) - 1, sizeof(netFetchPrefs) + 1, size_t{16}}) {
        SCOPED_TRACE(size);
        std::string record = proxytest::record(proxytest::proxyUrl(), proxytest::credentials());
        record.resize(size, '\0');
        proxytest::writeRecord(options_, record);
        restartHost();
        EXPECT_EQ(fetch("/PPAS=cred"), Route::Direct);
        EXPECT_EQ(fetch("/PROX=proxy"), Route::Refused);

        ASSERT_EQ(fetch("/S/PROX=proxy"), Route::Refused);
        host().quit();
        EXPECT_EQ(prefsBytes(), proxytest::record(proxytest::proxyUrl(), ""));
    }
}

TEST_F(ProxyTest, UnreachableStoreFindsNothingAndFailsSavingCredentials) {
    for (bool busNamed : {true, false}) {
        SCOPED_TRACE(busNamed ? "bus socket missing" : "no bus configured");
        if (!busNamed) {
            env_.unset("DBUS_SESSION_BUS_ADDRESS");
            env_.unset("XDG_RUNTIME_DIR");
            env_.unset("DISPLAY");
        }
        restartHost();
        xophost::Outcome saved = host().run(proxytest::call("/S/PROX=proxy/PPAS=cred"));
        EXPECT_EQ(saved.code, 10002);
        EXPECT_NE(saved.error.find("credential store"), std::string::npos) << saved.error;
        proxytest::expectNoSecret(saved);
        proxytest::expectNoSecret(host().stringVar("S_error").value_or(""));

        EXPECT_EQ(fetch("/PROX=proxy"), Route::Refused);  // nothing read from the store
        EXPECT_EQ(fetch("/PPAS=cred"), Route::Direct);    // and no proxy saved either
    }
}

// Saved credentials go to the saved proxy only: here an old record's, which
// pairs tinyproxy with the credentials it takes.  Any other proxy (one that
// records what it is sent) must never see them.
class SavedCredentialsBinding : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        proxytest::writeRecord(options_,
                               proxytest::record(proxytest::proxyUrl(), proxytest::credentials()));
    }
    // Runs the call with `other` naming the recording proxy, which
    // offerOther also offers where the call may find it; whether that proxy
    // was asked and was given credentials.
    struct Seen {
        bool asked;
        bool credentials;
    };
    Seen throughOtherProxy(const std::string& flags = "/PROX=other") {
        testsupport::RecordingProxy other;
        EXPECT_EQ(host().run("String other = " + quote(other.url())).code, 0);
        offerOther(other.url());
        xophost::Outcome out = host().run(proxytest::call(flags));
        EXPECT_EQ(out.code, 0) << out.error;
        proxytest::expectNoSecret(out);
        return {!other.requests().empty(), other.sawCredentials()};
    }
    virtual void offerOther(const std::string&) {}
};

struct SameProxyCase {
    const char* name;
    std::string proxy;  // {PORT}: tinyproxy's port
    Route route;
};

TEST_F(SavedCredentialsBinding, GoToTheSavedProxyHoweverItIsWritten) {
    EXPECT_EQ(fetch(""), Route::Proxied);
    const SameProxyCase cases[] = {
        {"as saved", proxytest::proxyUrl(), Route::Proxied},
        {"no scheme", "127.0.0.1:{PORT}", Route::Proxied},
        {"capitals and a path", "HTTP://127.0.0.1:{PORT}/any", Route::Proxied},
        {"another host name", "http://localhost:{PORT}", Route::Refused},
    };
    for (const SameProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string proxy = c.proxy;
        if (size_t at = proxy.find("{PORT}"); at != std::string::npos)
            proxy.replace(at, 6, proxytest::proxyPort());
        ASSERT_EQ(host().run("String same = " + quote(proxy)).code, 0);
        EXPECT_EQ(fetch("/PROX=same"), c.route);
    }
}

TEST_F(SavedCredentialsBinding, NeverGoToAnotherGivenProxy) {
    const Seen seen = throughOtherProxy();
    ASSERT_TRUE(seen.asked) << "the call did not reach the other proxy";
    EXPECT_FALSE(seen.credentials);
    // Credentials given with the call go wherever the call goes.
    EXPECT_TRUE(throughOtherProxy("/PROX=other/PPAS=cred").credentials);
}

// Saving another proxy does not hand them over to it: they stay the old
// record's proxy's (here, with the store out of reach, they are dropped),
// and the rewritten record keeps no copy in the clear.
TEST_F(SavedCredentialsBinding, StayWithTheirProxyWhenAnotherIsSaved) {
    testsupport::RecordingProxy other;
    ASSERT_EQ(host().run("String other = " + quote(other.url())).code, 0);
    const xophost::Outcome saved = host().run(proxytest::call("/S/PROX=other"));
    ASSERT_EQ(saved.code, 0) << saved.error;
    const xophost::Outcome later = host().run(proxytest::call(""));
    ASSERT_EQ(later.code, 0) << later.error;
    ASSERT_GE(other.requests().size(), 2u) << "the later call did not use the saved proxy";
    EXPECT_FALSE(other.sawCredentials());
    host().quit();
    EXPECT_EQ(prefsBytes(), proxytest::record(other.url(), ""));
    restartHost();
    EXPECT_EQ(fetch("/S/PROX=proxy"), Route::Refused);
    EXPECT_EQ(fetch(""), Route::Refused) << "dropped, not kept in the clear";
}

// Discovery answers with the recording proxy.
class SavedCredentialsDiscovered : public SavedCredentialsBinding {
    void SetUp() override {
        SavedCredentialsBinding::SetUp();
        const auto recordFolder = options_.prefsDir;
        options_ = testsupport::discoveryHostOptions();
        options_.prefsDir = recordFolder;
    }
    void offerOther(const std::string& url) override {
        discovery_.emplace(std::vector<std::string>{url});
    }
    std::optional<testsupport::ScopedDiscovery> discovery_;
};

TEST_F(SavedCredentialsDiscovered, NeverGoToADiscoveredProxy) {
    const Seen seen = throughOtherProxy("/PROX");
    ASSERT_TRUE(seen.asked) << "discovery did not find the other proxy";
    EXPECT_FALSE(seen.credentials);
}

// With no proxy saved, a call without /PROX leaves the proxy to libcurl,
// which takes the environment's: saved credentials were never meant for it.
class SavedCredentialsEnvironment : public SavedCredentialsBinding {
    void SetUp() override {
        ProxyTest::SetUp();
        proxytest::writeRecord(options_, proxytest::record("", proxytest::credentials()));
    }
    void offerOther(const std::string& url) override { env_.set("http_proxy", url); }
};

TEST_F(SavedCredentialsEnvironment, NeverGoToTheEnvironmentsProxy) {
    const Seen seen = throughOtherProxy("");
    ASSERT_TRUE(seen.asked) << "libcurl did not take the environment's proxy";
    EXPECT_FALSE(seen.credentials);
}

// A /S call that fails saves nothing: the saved proxy and its credentials
// stay as they were, and nothing is sent to the proxy it named.
TEST_F(SavedCredentialsBinding, FailedSaveChangesNothing) {
    const std::string before = prefsBytes();
    std::string grow = "String huge = \"x\"";
    for (int i = 0; i < 23; ++i) grow += "\nhuge = huge + huge";  // 8 MiB
    ASSERT_EQ(host().run(grow).code, 0);
    struct FailedSave {
        const char* flags;
        int code;
    };
    const FailedSave saves[] = {
#ifndef _WIN32
        // The store cannot be reached (the Credential Manager always can).
        {"/S/PROX=other/PPAS=\"x:y\"", 10002},
#endif
        {"/S/PROX=other/PPAS=huge", kProxyTextRefusedError},
        {"/S/PROX=other/FTP=\"/nonexistent/upload\"", 606},  // a later step fails
        {"/S/PROX=other/PASS=nullStr", 904},
    };
    ASSERT_EQ(host().run("String nullStr").code, 0);
    for (const FailedSave& save : saves) {
        SCOPED_TRACE(save.flags);
        testsupport::RecordingProxy other;
        ASSERT_EQ(host().run("String other = " + quote(other.url())).code, 0);
        const xophost::Outcome out = host().run(proxytest::call(save.flags));
        EXPECT_EQ(out.code, save.code) << out.error;
        EXPECT_EQ(host().numVar("V_Flag"), 1.0);
        EXPECT_TRUE(other.requests().empty());
        EXPECT_EQ(fetch(""), Route::Proxied);  // still the saved proxy and credentials
    }
    host().quit();
    EXPECT_EQ(prefsBytes(), before);
}

// A login written into a proxy text that libcurl cannot parse cannot be
// split off, so saving such a text would put it in the preferences file.
TEST_F(ProxyTest, SavedProxyWithALoginThatCannotBeSplitOffIsRefused) {
    testsupport::RecordingProxy other;
    const std::string port = other.url().substr(other.url().rfind(':') + 1);
    const std::string texts[] = {
        "http://carol:p@ss@127.0.0.1:" + port,
        "http://carol:" + proxytest::password() + "@127.0.0.1:" + port + " ",
        "http://carol:" + proxytest::password() + "@127.0.0.1:99999",
        "http://127.0.0.1:" + port + "/carol:" + proxytest::password() + "@x",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_EQ(host().run("String withLogin = " + quote(text)).code, 0);
        const xophost::Outcome out = host().run(proxytest::call("/S/PROX=withLogin"));
        EXPECT_EQ(out.code, kProxyLoginUnsafeError) << out.error;
        EXPECT_NE(out.error.find("cannot be split off"), std::string::npos) << out.error;
        EXPECT_EQ(host().numVar("V_Flag"), 1.0);
        proxytest::expectNoSecret(out);
        proxytest::expectNoSecret(host().stringVar("S_error").value_or(""));
    }
    EXPECT_TRUE(other.requests().empty());
    host().quit();
    EXPECT_FALSE(std::filesystem::exists(proxytest::prefsFile(options_))) << "nothing saved";
}

// A bus that takes the connection and never answers costs the store's full
// time limit (5 s) per read, so the store is read once per session: after a
// failed read, not again within the minute, whatever the number of calls;
// the old record's credentials apply meanwhile.  A new session reads again.
TEST_F(ProxyTest, StoreIsReadOncePerSessionEvenWhenItNeverAnswers) {
    testsupport::SilentBus bus(testsupport::tempDir() / "silent-bus");
    env_.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env_.set("NETFETCH_TEST_STORE_LIMIT_MS", "300");  // the store's own limit is 5 s
    proxytest::writeRecord(options_,
                           proxytest::record(proxytest::proxyUrl(), proxytest::credentials()));
    for (int call = 0; call < 3; ++call) EXPECT_EQ(fetch(""), Route::Proxied);
    EXPECT_EQ(fetch("/PROX=proxy"), Route::Proxied);
    EXPECT_EQ(bus.connections(), 1);
    restartHost();
    EXPECT_EQ(fetch(""), Route::Proxied);
    EXPECT_EQ(bus.connections(), 2);
}

// A SOCKS5 proxy on 127.0.0.1 that forwards nothing: it takes a login where
// the client offers one, records it, and refuses every connection.
class SocksLoginRecorder {
public:
    SocksLoginRecorder() : peer_([this](int client) { serve(client); }) {}
    std::string url(const std::string& scheme) const { return peer_.url("", scheme); }
    int greetings() {
        std::lock_guard lock(mutex_);
        return greetings_;
    }
    std::vector<std::string> logins() {
        std::lock_guard lock(mutex_);
        return logins_;
    }

private:
    static std::string receive(int client, size_t size) {
        std::string bytes(size, '\0');
        size_t got = 0;
        while (got < size) {
            const long n = testsupport::receiveSome(client, bytes.data() + got, size - got);
            if (n <= 0) return {};
            got += static_cast<size_t>(n);
        }
        return bytes;
    }
    static size_t sizeOf(const std::string& byte) {
        return byte.empty() ? 0 : static_cast<unsigned char>(byte[0]);
    }

    // RFC 1928 and 1929: version, methods; then version, user, password.
    void serve(int client) {
        testsupport::setReceiveTimeout(client, 10);
        const std::string head = receive(client, 2);
        if (head.size() != 2 || head[0] != 5) return;
        const std::string methods = receive(client, sizeOf(head.substr(1)));
        {
            std::lock_guard lock(mutex_);
            ++greetings_;
        }
        if (methods.find('\2') == std::string::npos) {
            testsupport::sendAll(client, std::string("\5\xff", 2));
            return;
        }
        testsupport::sendAll(client, std::string("\5\2", 2));
        const std::string user = receive(client, sizeOf(receive(client, 2).substr(1)));
        const std::string password = receive(client, sizeOf(receive(client, 1)));
        {
            std::lock_guard lock(mutex_);
            logins_.push_back(user + ":" + password);
        }
        testsupport::sendAll(client, std::string("\1\1", 2));  // login refused
    }

    std::mutex mutex_;
    int greetings_ = 0;
    std::vector<std::string> logins_;
    testsupport::LoopbackPeer peer_;  // last: its thread ends before the members it uses go
};

// Credentials saved for an HTTP proxy belong to its scheme too: a SOCKS
// proxy on the same host and port is another proxy and never sees them.
TEST_F(ProxyTest, SavedCredentialsNeverGoToAnotherSchemeOnTheSamePort) {
    SocksLoginRecorder socks;
    proxytest::writeRecord(options_,
                           proxytest::record(socks.url("http"), proxytest::credentials()));
    ASSERT_EQ(host().run("String socks = " + quote(socks.url("socks5"))).code, 0);
    EXPECT_EQ(fetch("/PROX=socks"), Route::Failed);
    EXPECT_EQ(socks.greetings(), 1) << "the call did not reach the SOCKS proxy";
    EXPECT_EQ(socks.logins().size(), 0u) << "the saved credentials went to the SOCKS proxy";
    // It sees credentials given with the call (compared, never shown).
    EXPECT_EQ(fetch("/PROX=socks/PPAS=cred"), Route::Failed);
    EXPECT_TRUE(socks.logins() == std::vector<std::string>{proxytest::credentials()});
}

// libcurl's text for a connection it could not make, with the time it took
// (which differs from run to run) written as N.
std::string withoutMilliseconds(std::string text) {
    const size_t after = text.find(" after ");
    const size_t ms = text.find(" ms: ", after);
    if (after != std::string::npos && ms != std::string::npos)
        text.replace(after + 7, ms - after - 7, "N");
    return text;
}

// A proxy that cannot be reached is named as the proxy: libcurl says so for
// a name that does not resolve, and the plug-in for a refused connection,
// of which libcurl names only the host and port.  With the proxy passed by
// (no_proxy), the refused server is no proxy.
TEST_F(ProxyTest, UnreachableProxyIsNamedAsTheProxy) {
    const std::string port = std::to_string(testsupport::closedPort());
    const std::string refused = "Failed to connect to proxy 127.0.0.1 port " + port +
                                " after N ms: Couldn't connect to server";
    struct Case {
        std::string proxy;
        std::string error;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:" + port, refused}, Case{"127.0.0.1:" + port, refused},
          Case{"socks5://127.0.0.1:" + port, refused},
          Case{"HTTP://LOCALHOST:" + port, "Failed to connect to proxy LOCALHOST port " + port +
                                               " after N ms: Couldn't connect to server"},
          Case{"http://nosuch.invalid:3128", "Could not resolve proxy: nosuch.invalid"}}) {
        SCOPED_TRACE(c.proxy);
        const xophost::Outcome out =
            host().run("netfetch/PROX=" + quote(c.proxy) + " " + quote(server("HTTPBIN") + "/get"));
        ASSERT_EQ(out.code, 0) << out.error;
        EXPECT_EQ(host().numVar("V_Flag"), 1.0);
        EXPECT_EQ(withoutMilliseconds(host().stringVar("S_error").value_or("")), c.error);
    }

    env_.set("no_proxy", "127.0.0.1");
    std::string serverPort = std::to_string(testsupport::closedPort());
    while (serverPort == port) serverPort = std::to_string(testsupport::closedPort());
    const xophost::Outcome out = host().run("netfetch/PROX=" + quote("http://127.0.0.1:" + port) +
                                            " " + quote("http://127.0.0.1:" + serverPort + "/"));
    ASSERT_EQ(out.code, 0) << out.error;
    EXPECT_EQ(withoutMilliseconds(host().stringVar("S_error").value_or("")),
              "Failed to connect to 127.0.0.1 port " + serverPort +
                  " after N ms: Couldn't connect to server");
}

}  // namespace
