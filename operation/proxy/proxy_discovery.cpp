// Proxy discovery for /PROX without a value, the platform's way.  Either
// way the answer is one proxy URL, or "" for a direct connection.
//
// Linux and macOS: libproxy (the environment, the desktop's settings, PAC
// and WPAD).  One factory serves every call until the process ends: it keeps
// libproxy's cache (a PAC file is fetched once), and it is never released,
// because releasing it unloads libproxy's PAC runner, JavaScriptCore, whose
// threads and signal handler stay behind and bring the process down.
// libproxy answers from any thread; the mutex guards the factory's creation
// and keeps the calls through it in turn, as libproxy does itself.
//
// Windows: WinHTTP (the user's Internet settings: their PAC file or WPAD,
// else the fixed proxy and its bypass list).  Scripts are run one call at a
// time: Wine's WinHTTP keeps the script it runs in one place for the whole
// process, so that calls at the same time fail each other's runs.
#include "operation/proxy/proxy_discovery.h"

#include <new>
#include <string>

#include "xopsupport/xop_support.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <mutex>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "xopsupport/native_file.h"
#else
#include <proxy.h>

#include <mutex>
#endif

#ifdef _WIN32

namespace {

// What WinHTTP hands out is freed with GlobalFree.
struct GlobalText {
    wchar_t* text = nullptr;
    ~GlobalText() {
        if (text) GlobalFree(text);
    }
    std::wstring value() const { return text ? std::wstring(text) : std::wstring(); }
};

struct Session {
    HINTERNET handle;
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return text;
}

// Splits a WinHTTP list at ';' and white space, dropping empty items.
std::vector<std::wstring> listItems(const std::wstring& list) {
    std::vector<std::wstring> items;
    std::wstring item;
    for (wchar_t c : list + L";") {
        if (c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

// A bypass pattern: "<local>" for host names without a dot, else a name
// where '*' stands for any run of characters.
bool matchesPattern(std::wstring_view pattern, std::wstring_view host) {
    if (pattern.empty()) return host.empty();
    if (pattern[0] == L'*') {
        for (size_t skip = 0; skip <= host.size(); ++skip)
            if (matchesPattern(pattern.substr(1), host.substr(skip))) return true;
        return false;
    }
    return !host.empty() && pattern[0] == host[0] &&
           matchesPattern(pattern.substr(1), host.substr(1));
}

bool bypassed(const std::wstring& bypassList, const std::wstring& host) {
    for (const std::wstring& pattern : listItems(lower(bypassList))) {
        if (pattern == L"<local>" ? host.find(L'.') == std::wstring::npos
                                  : matchesPattern(pattern, host))
            return true;
    }
    return false;
}

// From "host:port" or "http=host:port;https=host:port;socks=host:port", the
// proxy for `scheme`: its own entry, else one for every scheme, else SOCKS.
std::string proxyForScheme(const std::wstring& list, const std::wstring& scheme) {
    std::wstring general, socks;
    for (const std::wstring& item : listItems(list)) {
        const size_t equals = item.find(L'=');
        if (equals == std::wstring::npos) {
            if (general.empty()) general = item;
            continue;
        }
        const std::wstring key = lower(item.substr(0, equals));
        const std::wstring value = item.substr(equals + 1);
        if (key == scheme && !value.empty()) return utf8FromWide(L"http://" + value);
        if (key == L"socks" && socks.empty()) socks = value;
    }
    if (!general.empty())
        return utf8FromWide(general.find(L"://") == std::wstring::npos ? L"http://" + general
                                                                       : general);
    return socks.empty() ? std::string() : utf8FromWide(L"socks4://" + socks);
}

// The URL's scheme and host in lower case; false for a URL that has none.
bool schemeAndHost(const std::string& url, std::wstring& scheme, std::wstring& host) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) throw std::bad_alloc();
    char* schemePart = nullptr;
    char* hostPart = nullptr;
    const bool ok =
        curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &schemePart, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK;
    if (ok) {
        scheme = lower(wideFromUtf8(schemePart));
        host = lower(wideFromUtf8(hostPart));
    }
    curl_free(schemePart);
    curl_free(hostPart);
    curl_url_cleanup(parsed);
    return ok;
}

// Runs the PAC file that the settings name, or the one WPAD finds; true
// with `list` the proxies it gave (empty: direct) when one could be run.
bool proxyFromScript(const std::wstring& url, const wchar_t* scriptUrl, bool autoDetect,
                     std::wstring& list) {
    Session session{WinHttpOpen(L"netfetch", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0)};
    if (!session.handle) return false;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (scriptUrl) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl;
    }
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    WINHTTP_PROXY_INFO info{};
    static std::mutex scriptMutex;
    {
        std::lock_guard lock(scriptMutex);
        if (!WinHttpGetProxyForUrl(session.handle, url.c_str(), &options, &info)) return false;
    }
    GlobalText proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
    list = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy.value() : std::wstring();
    return true;
}

}  // namespace

int getProxy(std::string url, std::string& proxy) {
    proxy.clear();
    try {
        std::wstring scheme, host;
        if (!schemeAndHost(url, scheme, host)) return 0;  // libcurl reports the URL's fault
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
        const bool haveSettings = WinHttpGetIEProxyConfigForCurrentUser(&settings);
        GlobalText scriptUrl{settings.lpszAutoConfigUrl}, list{settings.lpszProxy},
            bypassList{settings.lpszProxyBypass};
        const bool autoDetect = !haveSettings || settings.fAutoDetect;
        std::wstring found;
        if ((autoDetect || scriptUrl.text) &&
            proxyFromScript(wideFromUtf8(url), scriptUrl.text, autoDetect, found)) {
            proxy = proxyForScheme(found, scheme);
        } else if (list.text && !bypassed(bypassList.value(), host)) {
            proxy = proxyForScheme(list.value(), scheme);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        proxy.clear();
        return NOMEM;
    }
}

#else

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::mutex factoryMutex;
pxProxyFactory* factory = nullptr;  // guarded by factoryMutex

pxProxyFactory* sessionFactory() {
    if (!factory) {
        factory = px_proxy_factory_new();
#if defined(__SANITIZE_ADDRESS__)
        // Kept on purpose, also once this module is unloaded.
        if (factory) __lsan_ignore_object(factory);
#endif
    }
    return factory;
}

}  // namespace

int getProxy(std::string url, std::string& proxy) {
    proxy.clear();
    std::lock_guard lock(factoryMutex);
    pxProxyFactory* shared = sessionFactory();
    if (!shared) return 1;
    char** entries = px_proxy_factory_get_proxies(shared, url.c_str());
    int code = 0;
    try {
        // No list at all is treated as no proxy: libcurl then reports any
        // problem with the URL itself.
        proxy = chooseDiscoveredProxy(entries);
    } catch (const std::bad_alloc&) {
        code = NOMEM;
    }
    if (entries) px_proxy_factory_free_proxies(entries);
    return code;
}

#endif
