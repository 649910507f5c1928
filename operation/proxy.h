// Proxy selection: what libproxy discovers for a URL, and how one of its
// answers is chosen.  The executor's proxy steps are declared in steps.h.
#pragma once

#include <string>
#include <string_view>

// Discovers the proxy for `url` through libproxy.  Returns 0 with `proxy`
// holding the proxy to use (empty: connect directly), or 1 with `proxy` empty
// when no libproxy factory can be created.
int getProxy(std::string url, std::string& proxy);

// True when a libproxy entry stands for a direct connection: its scheme is
// "direct", in any letter case.  A proxy whose host name merely contains
// "direct" (http://redirector.corp:3128) is a real proxy.
inline bool isDirectEntry(std::string_view entry) {
    constexpr std::string_view direct = "direct://";
    if (entry.size() < direct.size()) return false;
    for (size_t i = 0; i < direct.size(); ++i) {
        char c = entry[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != direct[i]) return false;
    }
    return true;
}

// The proxy to use from libproxy's answer, a list ended by a null entry (or
// no list at all): its first entry as it is, or "" when there is none or the
// first one is a direct connection.  Later entries are fallbacks libcurl
// cannot use, so they are ignored.
inline std::string chooseDiscoveredProxy(const char* const* entries) {
    if (!entries || !entries[0] || isDirectEntry(entries[0])) return {};
    return entries[0];
}
