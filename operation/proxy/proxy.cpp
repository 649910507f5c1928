// The proxy and proxy-credentials steps of the executor, and the saved
// defaults they read and write: the proxy in the saved settings
// (operation/proxy/preferences.h), the credentials in the platform's credential store.
//
// Saved values are read only when the preferences state is non-zero and
// written only where preferences::available() says so: both hold on the
// main thread alone, where the shell also loads and saves the settings.
#include "operation/proxy/proxy.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "operation/curl_options.h"
#include "operation/proxy/preferences.h"
#include "operation/proxy/prefs_record.h"
#include "operation/proxy/proxy_discovery.h"
#include "operation/proxy/proxy_url.h"
#include "operation/proxy/saved_credentials.h"
#include "operation/text.h"

namespace {

// What a text means to a C interface: its bytes before the first NUL.
std::string_view beforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// A proxy text libcurl refuses (longer than it takes) would leave the option
// unset, and the request would go past the proxy or without its
// credentials, so that fails the call before anything is sent or saved.
int setText(CURL* curl, CURLoption option, const std::string& text) {
    return setTextOption(curl, option, text, refusedFailsCall(kProxyTextRefusedError));
}

// Splits the "user:password@" of a proxy URL off into `userPwd` (in the
// percent-encoded form CURLOPT_PROXYUSERPWD takes) and leaves the proxy
// without it.  The URL is parsed as libcurl parses a proxy, so what is split
// off is exactly what libcurl would have sent.  A text libcurl cannot parse
// is kept as it is.
void splitProxyCredentials(std::string& proxy, std::string& userPwd) {
    userPwd.clear();
    CurlUrl url = parsedProxy(proxy);
    if (!url) return;
    CurlText user = urlPart(url.get(), CURLUPART_USER);
    CurlText password = urlPart(url.get(), CURLUPART_PASSWORD);
    if (!user && !password) return;
    userPwd = user ? user.get() : "";
    if (password) userPwd.append(":").append(password.get());

    // Cut the login out of the text itself, so the rest stays as written;
    // should it not be found there verbatim, libcurl writes the URL anew.
    const size_t scheme = proxy.find("://");
    const size_t login = scheme == std::string::npos ? 0 : scheme + 3;
    const std::string written = userPwd + "@";
    if (proxy.compare(login, written.size(), written) == 0) {
        proxy.erase(login, written.size());
        return;
    }
    curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
    CurlText rewritten = urlPart(url.get(), CURLUPART_URL);
    if (!rewritten) throw std::bad_alloc();
    proxy = rewritten.get();
}

bool givesProxy(const Request& request) { return request.proxy != Request::Proxy::Saved; }

bool saveRequested(const Request& request) {
    return request.save && preferences::available() &&
           (givesProxy(request) || request.proxyUserPwd);
}

// The proxy saved in the record, if it can be read; empty otherwise.
std::string_view savedProxyText() {
    const netFetchPrefs* saved = preferences::read();
    return saved ? fieldText(saved->proxy) : std::string_view();
}

// The proxy's port is also given on its own: libcurl 7.88 ignores running
// out of memory while it reads the port from the proxy text and then takes
// the port given on its own, else its default 1080, so the request would go
// to another port of the proxy's host.
int setProxy(CURL* curl, const std::string& proxy) {
    if (int code = setText(curl, CURLOPT_PROXY, proxy)) return code;
    const long port = proxy.empty() ? 0 : proxyPort(proxy);
    return port == 0 ? 0 : setOption(curl, CURLOPT_PROXYPORT, port);
}

// /PROX: the given string, or what discovery finds for the URL, within the
// call's /TIME.
int chosenProxy(const Request& request, CURL* curl, TransferWatch& watch, std::string& proxy,
                DiscoveryFailure& failure) {
    if (request.proxy == Request::Proxy::Given) {
        proxy = request.proxyText;
    } else {
        startWatchEarly(watch, request.timeLimitSeconds);
        if (int code = getProxy(request.url, watch, proxy, failure)) return code;
        if (failure.result != CURLE_OK) return 0;
    }
    // Set also when empty: that turns off any proxy named in the environment.
    return setProxy(curl, proxy);
}

int savedProxy(CURL* curl, uint32_t prefsState, std::string& proxy) {
    if (!prefsState) return 0;
    proxy = savedProxyText();
    return proxy.empty() ? 0 : setProxy(curl, proxy);
}

// Saved credentials belong to the saved proxy and go to no other: the call
// must use the saved proxy, name the same one (scheme, host and port), or
// be saving its proxy now.  A call that sets no proxy leaves the choice to
// libcurl (the environment's proxy), which may be any proxy at all.
// `identity` and `savedIdentity` are proxyIdentity of the call's proxy and
// of the saved one.
bool usesSavedProxy(const Request& request, const std::string& proxy, const std::string& identity,
                    const std::string& savedIdentity) {
    if (!givesProxy(request)) return !proxy.empty();
    if (request.save && preferences::available()) return !identity.empty();
    return !savedIdentity.empty() && savedIdentity == identity;
}

// What a /S call saves, worked out in full before anything is written.
struct Defaults {
    bool proxyGiven = false;
    std::string proxy;  // without any login written into it
    bool credentialsGiven = false;
    std::string userPwd;
};

// The saved proxy goes to the host's preferences in the clear, so any
// credentials written into it are saved to the credential store instead,
// unless /PPAS names the credentials to save.  A login that cannot be split
// off (a text libcurl cannot parse) must not reach the preferences either,
// so a proxy to save holds no '@' once its login is gone.
int defaultsToSave(const Request& request, const std::string& proxy,
                   const std::string& givenUserPwd, Defaults& defaults) {
    if (givesProxy(request)) {
        defaults.proxyGiven = true;
        defaults.proxy = proxy;
        std::string inUrl;
        splitProxyCredentials(defaults.proxy, inUrl);
        if (defaults.proxy.find('@') != std::string::npos) return kProxyLoginUnsafeError;
        if (!inUrl.empty()) {
            defaults.credentialsGiven = true;
            defaults.userPwd = std::move(inUrl);
        }
    }
    if (request.proxyUserPwd) {
        defaults.credentialsGiven = true;
        defaults.userPwd = givenUserPwd;
    }
    return 0;
}

// Recorded with credentials saved while no proxy is saved or given: it names
// no proxy, so they go to none until they are saved again with one.
constexpr std::string_view kNoProxy = "none";

// The saved credentials and the identity of the proxy they belong to: the
// store's entry (read once per session) with the proxy recorded beside it,
// else a legacy record's field.  Credentials saved before the proxy was
// recorded belong to the saved proxy.
struct SavedLogin {
    std::string userPwd;
    std::string proxy;
};

SavedLogin savedLogin(const std::string& savedIdentity) {
    SavedLogin login;
    if (const std::string& stored = savedcredentials::current(); !stored.empty()) {
        login.userPwd = stored;
        login.proxy = savedcredentials::proxy();
    } else if (const netFetchPrefs* saved = preferences::read()) {
        login.userPwd = fieldText(saved->proxyUserPwd);
    }
    if (login.proxy.empty()) login.proxy = savedIdentity;
    return login;
}

// The proxy that credentials a /S call saves are bound to: the proxy it
// saves, else the one saved already.
std::string boundProxy(const Defaults& defaults) {
    std::string identity =
        proxyIdentity(defaults.proxyGiven ? std::string_view(defaults.proxy) : savedProxyText());
    return identity.empty() ? std::string(kNoProxy) : identity;
}

// Credentials of an older form name no proxy (a store entry without one, or
// the record's own field) and so belong to the proxy saved now.  Before a
// save replaces that proxy they are bound to it in the store, as credentials
// saved since are; the record keeps no copy in the clear.  Where the store
// cannot take them, the record's copy is dropped all the same, and an entry
// of the store that stays unbound fails the save (it would go to the new
// proxy).  Call after record.prepare(), before the proxy is written.
bool bindOlderCredentials(netFetchPrefs& fields) {
    const std::string& stored = savedcredentials::current();
    const bool unboundEntry = !stored.empty() && savedcredentials::proxy().empty();
    const std::string older(unboundEntry     ? std::string_view(stored)
                            : stored.empty() ? fieldText(fields.proxyUserPwd)
                                             : std::string_view());
    if (!older.empty()) {
        std::string owner = proxyIdentity(fieldText(fields.proxy));
        if (owner.empty()) owner = kNoProxy;
        if (!savedcredentials::replace(older, owner) && unboundEntry) return false;
    }
    storeField(fields.proxyUserPwd, {});
    return true;
}

}  // namespace

int proxyStep(const Request& request, CURL* curl, uint32_t prefsState, TransferWatch& watch,
              std::string& proxy, DiscoveryFailure& failure) {
    proxy.clear();
    if (givesProxy(request)) return chosenProxy(request, curl, watch, proxy, failure);
    return savedProxy(curl, prefsState, proxy);
}

int proxyCredentialsStep(const Request& request, CURL* curl, uint32_t prefsState,
                         const std::string& proxy, std::string& proxyUserPwd) {
    proxyUserPwd.clear();
    if (request.proxyUserPwd) {
        proxyUserPwd = *request.proxyUserPwd;
        return setText(curl, CURLOPT_PROXYUSERPWD, proxyUserPwd);
    }
    if (!prefsState) return 0;
    // Each proxy text is parsed once for the whole choice.
    const std::string identity = proxyIdentity(proxy);
    const std::string savedIdentity = proxyIdentity(savedProxyText());
    if (!usesSavedProxy(request, proxy, identity, savedIdentity)) return 0;
    SavedLogin login = savedLogin(savedIdentity);
    if (login.userPwd.empty() || login.proxy != identity) return 0;
    proxyUserPwd = std::move(login.userPwd);
    return setText(curl, CURLOPT_PROXYUSERPWD, proxyUserPwd);
}

// All or nothing: the record is made ready and the credentials stored
// before the proxy is written, so a failure at any point leaves both saved
// defaults as they were.
int saveProxyDefaultsStep(const Request& request, const std::string& proxy,
                          const std::string& proxyUserPwd) {
    if (!saveRequested(request)) return 0;
    Defaults defaults;
    if (int code = defaultsToSave(request, proxy, proxyUserPwd, defaults)) return code;
    preferences::Writer record;
    if (int code = record.prepare()) return code;
    if (defaults.credentialsGiven) {
        if (!savedcredentials::replace(beforeNul(defaults.userPwd), boundProxy(defaults)))
            return kCredentialStoreError;
        // No copy of the credentials stays in the host's preferences.
        storeField(record.fields().proxyUserPwd, {});
    } else if (!bindOlderCredentials(record.fields())) {
        return kCredentialStoreError;
    }
    if (defaults.proxyGiven) storeField(record.fields().proxy, defaults.proxy);
    record.commit();
    return 0;
}

bool explainProxyFailure(const std::string& proxy, CURLcode result, const char* libcurlText,
                         char* text) {
    static constexpr std::string_view kFailed = "Failed to connect to ";
    if (result != CURLE_COULDNT_CONNECT || proxy.empty()) return false;
    try {
        const std::string endpoint = proxyEndpoint(proxy) + " ";
        const std::string_view written = libcurlText;
        if (endpoint.size() == 1 || written.substr(0, kFailed.size()) != kFailed) return false;
        std::string named(written.substr(kFailed.size(), endpoint.size()));
        if (lowerCase(named) != endpoint) return false;
        std::snprintf(text, CURL_ERROR_SIZE, "%sproxy %s", std::string(kFailed).c_str(),
                      libcurlText + kFailed.size());
        return true;
    } catch (const std::bad_alloc&) {  // libcurl's own text stands
        return false;
    }
}
