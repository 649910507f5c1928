// The proxy and proxy-credentials steps of the executor, and the saved
// defaults they read and write: the proxy in the netFetchPrefs record that
// thePreferences holds, the credentials in the platform's credential store.
//
// Saved values are read only when the preferences state is non-zero (only a
// main-thread call obtains it) and written only after RunningInMainThread
// has said so; the main thread is also where the shell loads and disposes
// of thePreferences, so no lock is needed.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <proxy.h>

#include "operation/credential_store.h"
#include "operation/prefs_record.h"
#include "operation/proxy.h"
#include "operation/steps.h"
#include "plugin/preferences.h"

namespace {

// A string parameter's bytes, whole (the handle's size is its length).
std::string handleBytes(Handle h) {
    size_t size = GetHandleSize(h);
    return size ? std::string(*h, size) : std::string();
}

// What a text means to a C interface: its bytes before the first NUL.
std::string_view beforeNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The saved record, or null when there is none or it has another size.
const netFetchPrefs* savedRecord() {
    if (!thePreferences || GetHandleSize(thePreferences) != sizeof(netFetchPrefs)) return nullptr;
    return reinterpret_cast<const netFetchPrefs*>(*thePreferences);
}

// libcurl copies the text; failing to make that copy is the call's own
// failure.  A text it refuses (longer than it takes) would leave the option
// unset, and the request would go past the proxy or without its
// credentials, so that fails the call before anything is sent or saved.
int setText(CURL* curl, CURLoption option, const std::string& text) {
    switch (curl_easy_setopt(curl, option, text.c_str())) {
        case CURLE_OK: return 0;
        case CURLE_OUT_OF_MEMORY: return NOMEM;
        default: return kProxyTextRefusedError;
    }
}

// Makes thePreferences a 2250-byte record, created or reset to zeros when it
// was missing or of another size, and kept as it is otherwise.
int prepareRecord() {
    if (!thePreferences) {
        Handle created = NewHandle(sizeof(netFetchPrefs));
        if (!created) {
            // A host that reports no code for a failed allocation still failed.
            int code = MemError();
            return code ? code : NOMEM;
        }
        std::memset(*created, 0, sizeof(netFetchPrefs));
        thePreferences = created;
        return 0;
    }
    if (GetHandleSize(thePreferences) == sizeof(netFetchPrefs)) return 0;
    SetHandleSize(thePreferences, sizeof(netFetchPrefs));
    if (int code = MemError()) return code;
    if (GetHandleSize(thePreferences) != sizeof(netFetchPrefs)) return NOMEM;
    std::memset(*thePreferences, 0, sizeof(netFetchPrefs));
    return 0;
}

netFetchPrefs& record() {
    return *reinterpret_cast<netFetchPrefs*>(*thePreferences);
}

int saveProxy(std::string_view proxy) {
    if (int code = prepareRecord()) return code;
    storeField(record().proxy, proxy);
    return 0;
}

// The credentials go to the credential store; once they are there the
// record's field is cleared, so that no copy is left in the host's
// preferences.  A store that refuses leaves the saved defaults as they were.
int saveCredentials(std::string_view userPwd) {
    if (int code = prepareRecord()) return code;
    if (!credentialstore::save(beforeNul(userPwd))) return kCredentialStoreError;
    storeField(record().proxyUserPwd, {});
    return 0;
}

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// One part of a parsed URL as written (still percent-encoded), or null when
// the URL has none.  Throws std::bad_alloc when libcurl runs out of memory.
CurlText urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, 0);
    if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    return CurlText(code == CURLUE_OK ? text : nullptr);
}

// Splits the "user:password@" of a proxy URL off into `userPwd` (in the
// percent-encoded form CURLOPT_PROXYUSERPWD takes) and leaves the proxy
// without it.  The URL is parsed as libcurl parses a proxy, so what is split
// off is exactly what libcurl would have sent.  A text libcurl cannot parse
// carries no credentials it would use and is kept as it is.
void splitProxyCredentials(std::string& proxy, std::string& userPwd) {
    userPwd.clear();
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url) throw std::bad_alloc();
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(),
                                          CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    if (parsed == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (parsed != CURLUE_OK) return;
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

bool saveRequested(const netFetchRuntimeParams& p) {
    return p.SFlagEncountered && RunningInMainThread();
}

// The saved proxy goes to the host's preferences in the clear, so any
// credentials written into it are saved to the credential store instead,
// unless /PPAS names the credentials to save.
int saveProxyDefaults(const netFetchRuntimeParams& p, const std::string& proxy) {
    std::string saved = proxy;
    std::string userPwd;
    splitProxyCredentials(saved, userPwd);
    if (int code = saveProxy(saved)) return code;
    if (userPwd.empty() || p.ppasFlagEncountered) return 0;
    return saveCredentials(userPwd);
}

// /PROX: the given string, or what discovery finds for the URL.
int chosenProxy(const netFetchRuntimeParams& p, CURL* curl, const std::string& url,
                std::string& proxy) {
    if (p.proxFlagParamsSet && p.proxFlagStrH) {
        proxy = beforeNul(handleBytes(p.proxFlagStrH));
    } else if (int code = getProxy(url, proxy)) {
        return code;
    }
    // Set also when empty: that turns off any proxy named in the environment.
    if (int code = setText(curl, CURLOPT_PROXY, proxy)) return code;
    return saveRequested(p) ? saveProxyDefaults(p, proxy) : 0;
}

int savedProxy(CURL* curl, uint32_t prefsState, std::string& proxy) {
    const netFetchPrefs* saved = prefsState ? savedRecord() : nullptr;
    if (!saved || fieldText(saved->proxy).empty()) return 0;
    proxy = fieldText(saved->proxy);
    return setText(curl, CURLOPT_PROXY, proxy);
}

// The saved credentials: the store's entry, else a legacy record's field.
std::string savedCredentials() {
    if (std::optional<std::string> stored = credentialstore::read(); stored && !stored->empty())
        return std::move(*stored);
    const netFetchPrefs* saved = savedRecord();
    return saved ? std::string(fieldText(saved->proxyUserPwd)) : std::string();
}

}  // namespace

int getProxy(std::string url, std::string& proxy) {
    proxy.clear();
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory) return 1;
    char** entries = px_proxy_factory_get_proxies(factory, url.c_str());
    int code = 0;
    try {
        // No list at all is treated as no proxy: libcurl then reports any
        // problem with the URL itself.
        proxy = chooseDiscoveredProxy(entries);
    } catch (const std::bad_alloc&) {
        code = NOMEM;
    }
    for (char** entry = entries; entry && *entry; ++entry) std::free(*entry);
    std::free(entries);
    px_proxy_factory_free(factory);
    return code;
}

int proxyStep(const netFetchRuntimeParams& p, CURL* curl, const std::string& url,
              uint32_t prefsState, std::string& proxy) {
    try {
        proxy.clear();
        if (p.proxFlagEncountered) return chosenProxy(p, curl, url, proxy);
        return savedProxy(curl, prefsState, proxy);
    } catch (const std::bad_alloc&) {
        return NOMEM;
    }
}

int proxyCredentialsStep(const netFetchRuntimeParams& p, CURL* curl, uint32_t prefsState,
                         std::string& proxyUserPwd) {
    try {
        proxyUserPwd.clear();
        if (p.ppasFlagEncountered) {
            if (!p.ppasFlagStrH) return USING_NULL_STRVAR;
            proxyUserPwd = beforeNul(handleBytes(p.ppasFlagStrH));
            if (int code = setText(curl, CURLOPT_PROXYUSERPWD, proxyUserPwd)) return code;
            return saveRequested(p) ? saveCredentials(proxyUserPwd) : 0;
        }
        if (!prefsState) return 0;
        proxyUserPwd = savedCredentials();
        return proxyUserPwd.empty() ? 0 : setText(curl, CURLOPT_PROXYUSERPWD, proxyUserPwd);
    } catch (const std::bad_alloc&) {
        return NOMEM;
    }
}
