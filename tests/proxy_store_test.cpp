// Saved proxy defaults with their credentials in the platform's store: the
// run's secret service on Linux, the Credential Manager (of the Wine prefix)
// on Windows.  The store holds one entry for the plug-in and is shared by
// every test process of the run, so all cases that write it are here, and
// they take the store in turn (tests/resource_locks.cmake; on Windows they
// also run alone: tests/windows/serial.cmake).
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <wincred.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "operation/proxy/prefs_record.h"
#include "tests/support/proxy_support.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/support.h"

namespace {

using proxytest::Route;
using proxytest::routeOf;

#ifdef _WIN32
// The plug-in's generic credential in the Credential Manager.
constexpr const wchar_t* kTarget = L"netfetch64/proxy-credentials";

// What the store holds under the plug-in's entry.
std::string storedEntry() {
    CREDENTIALW* credential = nullptr;
    if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) return "";
    std::string value(reinterpret_cast<const char*>(credential->CredentialBlob),
                      credential->CredentialBlobSize);
    CredFree(credential);
    return value;
}

// How many entries the store holds for the plug-in.
int storedEntryCount() {
    DWORD count = 0;
    CREDENTIALW** credentials = nullptr;
    if (!CredEnumerateW(L"netfetch64*", 0, &count, &credentials)) return 0;
    CredFree(credentials);
    return int(count);
}

bool clearStoredEntry() { return CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }

// An entry as the plug-in wrote it before it recorded the proxy beside it.
bool storeLegacyEntry(const std::string& credentials) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(kTarget);
    credential.UserName = const_cast<wchar_t*>(L"proxy-credentials");
    credential.Comment = const_cast<wchar_t*>(L"netfetch saved proxy credentials");
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.CredentialBlobSize = DWORD(credentials.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(credentials.data()));
    return CredWriteW(&credential, 0);
}
#else
// What the secret service holds under the plug-in's entry, asked through
// libsecret's own command-line tool.
std::string storedEntry() {
    FILE* tool = popen(
        "secret-tool lookup xdg:schema org.netfetch.ProxyCredentials entry proxy-credentials "
        "2>/dev/null",
        "r");
    if (!tool) return "(secret-tool did not start)";
    std::string value;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, tool)) value.append(buffer, n);
    pclose(tool);
    return value;
}

// How many entries the secret service holds for the plug-in.
int storedEntryCount() {
    FILE* tool = popen(
        "secret-tool search --all xdg:schema org.netfetch.ProxyCredentials entry "
        "proxy-credentials 2>&1",
        "r");
    if (!tool) return -1;
    int count = 0;
    char line[512];
    while (fgets(line, sizeof line, tool))
        if (line[0] == '[') ++count;
    pclose(tool);
    return count;
}

bool clearStoredEntry() {
    return std::system(
               "secret-tool clear xdg:schema org.netfetch.ProxyCredentials entry "
               "proxy-credentials") == 0;
}

// An entry as the plug-in wrote it before it recorded the proxy beside it.
bool storeLegacyEntry(const std::string& credentials) {
    const std::string command = "printf %s " + credentials +
                                " | secret-tool store --label=old xdg:schema "
                                "org.netfetch.ProxyCredentials entry proxy-credentials";
    return std::system(command.c_str()) == 0;
}
#endif

// Removes the entry, through the plug-in, however the test ends.
struct StoreCleanup {
    ~StoreCleanup() {
        xophost::HostOptions options = testsupport::netfetchOptions();
        xophost::Host host(options);
        host.run(proxytest::call("/S/PPAS=\"\""));
    }
};

// Credentials live in the store and the proxy in the preferences.  Each
// case starts from an empty entry and a host with nothing saved, saves what
// it needs, and leaves the entry removed.
class SavedProxyDefaults : public ::testing::Test {
protected:
    void SetUp() override {
        proxytest::clearProxyEnvironment(env);
        proxytest::useStore(env);
        clearStoredEntry();
        host = proxytest::startHost(options);
    }

    Route fetch(const std::string& flags) { return proxytest::fetch(*host, flags); }

    std::vector<Route> fetchOnWorkers(const std::string& flags) {
        std::vector<Route> routes;
        for (const xophost::Outcome& out : host->runOnThreads(proxytest::script(flags), 2)) {
            EXPECT_EQ(out.code, 0) << out.error;
            proxytest::expectNoSecret(out);
            routes.push_back(routeOf(out.output));
        }
        return routes;
    }

    // The run's proxy with its credentials, saved as the defaults.
    void saveProxyAndCredentials() {
        ASSERT_EQ(fetch("/S/PROX=proxy/PPAS=cred"), Route::Proxied);
        ASSERT_EQ(storedEntry(), proxytest::credentials());
    }

    // Quits the host, which writes the preferences file, and starts it again
    // from that file, as a new session of the host.
    void startNewSession() {
        host->quit();
        host = proxytest::startHost(options);
    }

    testsupport::ScopedEnvironment env;
    StoreCleanup cleanup;  // after env, so that it runs with the store in reach
    xophost::HostOptions options = testsupport::netfetchOptions();
    std::unique_ptr<xophost::Host> host;
};

TEST_F(SavedProxyDefaults, SavedWithThePreferencesOffApplyOnceTheyAreOn) {
    ASSERT_EQ(host->run("Preferences 0").code, 0);
    ASSERT_EQ(fetch("/S/PROX=proxy/PPAS=cred"), Route::Proxied);
    EXPECT_EQ(storedEntry(), proxytest::credentials());
    EXPECT_EQ(fetch(""), Route::Direct);
    ASSERT_EQ(host->run("Preferences 1").code, 0);
    EXPECT_EQ(fetch(""), Route::Proxied);
    EXPECT_EQ(fetch("/PROX=proxy"), Route::Proxied);
}

TEST_F(SavedProxyDefaults, StoredCredentialsGoToTheSavedProxyOnly) {
    saveProxyAndCredentials();
    testsupport::RecordingProxy other;
    ASSERT_EQ(host->run("String other = " + testsupport::quote(other.url())).code, 0);
    ASSERT_EQ(host->run(proxytest::call("/PROX=other")).code, 0);
    ASSERT_FALSE(other.requests().empty());
    EXPECT_FALSE(other.sawCredentials());
}

TEST_F(SavedProxyDefaults, WorkerThreadsNeitherUseNorChangeThem) {
    saveProxyAndCredentials();
    const std::vector<Route> bothDirect{Route::Direct, Route::Direct};
    EXPECT_EQ(fetchOnWorkers(""), bothDirect);
    EXPECT_EQ(fetchOnWorkers("/PROX=proxy"), (std::vector{Route::Refused, Route::Refused}));
    EXPECT_EQ(fetchOnWorkers("/S/PROX=\"\"/PPAS=\"\""), bothDirect);
    EXPECT_EQ(storedEntry(), proxytest::credentials());
    EXPECT_EQ(fetch(""), Route::Proxied);
}

// Credentials written into a saved proxy URL go to the store as well, and
// after quitting the preferences file holds the proxy and no credentials;
// a new session of the host takes the proxy from the preferences and the
// credentials from the store.
TEST_F(SavedProxyDefaults, CredentialsInTheProxyUrlGoToTheStoreAndNeverToTheFile) {
    saveProxyAndCredentials();
    ASSERT_EQ(host->run(proxytest::call("/S/PPAS=\"\"")).code, 0);
    ASSERT_EQ(storedEntry(), "");
    ASSERT_EQ(
        host->run("String inUrl = " + testsupport::quote("http://" + proxytest::credentials() +
                                                         "@127.0.0.1:" + proxytest::proxyPort()))
            .code,
        0);
    ASSERT_EQ(fetch("/S/PROX=inUrl"), Route::Proxied);
    EXPECT_EQ(storedEntry(), proxytest::credentials());
    EXPECT_EQ(fetch(""), Route::Proxied);

    host->quit();
    std::string bytes = testsupport::readFile(proxytest::prefsFile(options));
    EXPECT_EQ(bytes, proxytest::record(proxytest::proxyUrl(), ""));
    EXPECT_EQ(bytes.find(proxytest::password()), std::string::npos);

    host = proxytest::startHost(options);
    EXPECT_EQ(fetch(""), Route::Proxied);
}

TEST_F(SavedProxyDefaults, CredentialsWithANulAreSavedAsTheTextBeforeIt) {
    saveProxyAndCredentials();
    ASSERT_EQ(host->run("String nulCred = " +
                        testsupport::quote(proxytest::credentials() + '\0' + "junk"))
                  .code,
              0);
    ASSERT_EQ(fetch("/S/PPAS=nulCred"), Route::Proxied);
    EXPECT_EQ(storedEntry(), proxytest::credentials());
    EXPECT_EQ(fetch(""), Route::Proxied);
}

// An entry removed behind the plug-in's back still applies until message 1
// has it read afresh.
TEST_F(SavedProxyDefaults, TheStoreIsReadOncePerSession) {
    saveProxyAndCredentials();
    startNewSession();
    ASSERT_EQ(fetch(""), Route::Proxied);  // the session has read the store
    ASSERT_TRUE(clearStoredEntry());
    ASSERT_EQ(storedEntry(), "");
    EXPECT_EQ(fetch(""), Route::Proxied);
    host->newExperiment();
    EXPECT_EQ(fetch(""), Route::Refused);
    ASSERT_EQ(fetch("/S/PPAS=cred"), Route::Proxied);
}

TEST_F(SavedProxyDefaults, SavingEmptyTextsClearsBoth) {
    saveProxyAndCredentials();
    EXPECT_EQ(fetch("/S/PROX=\"\"/PPAS=\"\""), Route::Direct);
    EXPECT_EQ(storedEntry(), "");
    EXPECT_EQ(fetch(""), Route::Direct);
    EXPECT_EQ(fetch("/PROX=proxy"), Route::Refused);
}

// A proxy saved after the credentials gets none of them, not even from the
// store in a new session, until the old proxy is saved again.
TEST_F(SavedProxyDefaults, CredentialsRememberTheProxyTheyWereSavedFor) {
    testsupport::RecordingProxy other;
    ASSERT_EQ(host->run("String other = " + testsupport::quote(other.url())).code, 0);
    ASSERT_EQ(fetch("/S/PROX=proxy/PPAS=cred"), Route::Proxied);
    ASSERT_EQ(host->run(proxytest::call("/S/PROX=other")).code, 0);
    EXPECT_EQ(storedEntry(), proxytest::credentials());
    const size_t asked = other.requests().size();
    ASSERT_EQ(host->run(proxytest::call("")).code, 0);
    EXPECT_GT(other.requests().size(), asked) << "the call did not go to the saved proxy";
    host->newExperiment();
    ASSERT_EQ(host->run(proxytest::call("")).code, 0);
    EXPECT_FALSE(other.sawCredentials());
    EXPECT_EQ(fetch("/S/PROX=proxy"), Route::Proxied);
    EXPECT_EQ(fetch(""), Route::Proxied);
}

TEST_F(SavedProxyDefaults, CredentialsSavedWithoutAProxyGoToNoProxySavedLater) {
    saveProxyAndCredentials();
    ASSERT_EQ(fetch("/S/PROX=\"\"/PPAS=cred"), Route::Direct);
    EXPECT_EQ(fetch("/S/PROX=proxy"), Route::Refused);
    EXPECT_EQ(fetch(""), Route::Refused);
}

// An entry written before the proxy was recorded belongs to the saved
// proxy, and saving credentials replaces it.
TEST_F(SavedProxyDefaults, AnOlderEntryBelongsToTheSavedProxy) {
    saveProxyAndCredentials();
    startNewSession();
    const xophost::Outcome cleared = host->run(proxytest::call("/S/PPAS=\"\""));
    ASSERT_EQ(cleared.code, 0) << cleared.error;
    ASSERT_EQ(storedEntry(), "");
    ASSERT_TRUE(storeLegacyEntry(proxytest::credentials()));
    host->newExperiment();
    EXPECT_EQ(fetch(""), Route::Proxied);
    {
        testsupport::RecordingProxy other;
        ASSERT_EQ(host->run("String other = " + testsupport::quote(other.url())).code, 0);
        ASSERT_EQ(host->run(proxytest::call("/PROX=other")).code, 0);
        EXPECT_FALSE(other.sawCredentials());
    }
    ASSERT_EQ(fetch("/S/PPAS=cred"), Route::Proxied);
    EXPECT_EQ(storedEntryCount(), 1);
    host->newExperiment();
    EXPECT_EQ(fetch(""), Route::Proxied);
}

// Credentials of an older form, which name no proxy (an entry of the store
// without one, a record's own field), stay with the proxy saved beside them
// when another proxy is saved: they move to the store bound to it, and the
// rewritten record keeps no copy in the clear.
TEST_F(SavedProxyDefaults, OlderCredentialsStayWithTheirProxyWhenAnotherIsSaved) {
    for (const bool inRecord : {false, true}) {
        SCOPED_TRACE(inRecord ? "in the record" : "in the store");
        const xophost::Outcome clear = host->run(proxytest::call("/S/PPAS=\"\""));
        ASSERT_EQ(clear.code, 0) << clear.error;
        host.reset();
        proxytest::writeRecord(
            options,
            proxytest::record(proxytest::proxyUrl(), inRecord ? proxytest::credentials() : ""));
        if (!inRecord) {
            ASSERT_TRUE(storeLegacyEntry(proxytest::credentials()));
        }
        host = proxytest::startHost(options);
        ASSERT_EQ(fetch(""), Route::Proxied);
        testsupport::RecordingProxy other;
        ASSERT_EQ(host->run("String other = " + testsupport::quote(other.url())).code, 0);
        ASSERT_EQ(host->run(proxytest::call("/S/PROX=other")).code, 0);
        ASSERT_EQ(host->run(proxytest::call("")).code, 0);
        EXPECT_GE(other.requests().size(), 2u);
        EXPECT_FALSE(other.sawCredentials());
        EXPECT_EQ(storedEntry(), proxytest::credentials());
        host->quit();
        EXPECT_EQ(testsupport::readFile(proxytest::prefsFile(options)),
                  proxytest::record(other.url(), ""));
        host = proxytest::startHost(options);
        EXPECT_EQ(fetch("/S/PROX=proxy"), Route::Proxied);
        EXPECT_EQ(fetch(""), Route::Proxied);
    }
}

}  // namespace
