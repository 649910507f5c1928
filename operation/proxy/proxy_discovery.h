// Proxy discovery: what libproxy (on Windows WinHTTP) finds for a URL
// (proxy_discovery.cpp), and how one of libproxy's answers is chosen.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "operation/transfer_watch.h"

// Why a discovery gave no proxy, when it failed without a host code.
struct DiscoveryFailure {
    CURLcode result = CURLE_OK;  // CURLE_OK: it did not fail
    std::string text;            // for S_error; empty where the watch says why (time, abort)
};

// Discovers the proxy for `url` through libproxy in a program of its own
// (proxy_discovery.cpp), ended when the watch says stop; on Windows through
// WinHTTP.  Returns 0 with `proxy` holding the proxy to use (empty: connect
// directly) unless `failure` says otherwise, 1 with `proxy` empty when
// libproxy cannot be set up, or NOMEM.
int getProxy(const std::string& url, TransferWatch& watch, std::string& proxy,
             DiscoveryFailure& failure);

// Ends the discovery programs kept for later calls (message 12).
void releaseProxyDiscovery();

// True when `entry` starts with `scheme` (lower case, with "://"), in any
// letter case.
inline bool hasScheme(std::string_view entry, std::string_view scheme) {
    if (entry.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = entry[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// True when a libproxy entry stands for a direct connection: its scheme is
// "direct", in any letter case.  A proxy whose host name merely contains
// "direct" (http://redirector.corp:3128) is a real proxy.
inline bool isDirectEntry(std::string_view entry) { return hasScheme(entry, "direct://"); }

// The proxy to use from libproxy's answer, a list ended by a null entry (or
// no list at all): its first entry, or "" when there is none or the first
// one is a direct connection.  Later entries are fallbacks libcurl cannot
// use, so they are ignored.  libproxy's socks:// means SOCKS5 (falling back
// to 4), which libcurl would read as SOCKS4, so it goes as socks5://.
inline std::string chooseDiscoveredProxy(const char* const* entries) {
    if (!entries || !entries[0] || isDirectEntry(entries[0])) return {};
    std::string proxy = entries[0];
    if (hasScheme(proxy, "socks://")) proxy.replace(0, 5, "socks5");
    return proxy;
}
