// The saved-settings record that thePreferences holds and the host keeps in
// its preferences: two fixed text fields, no header.  Each field holds its
// text followed by at least one NUL byte; the rest of the field is zero.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#pragma pack(push, 1)
struct netFetchPrefs {
    char proxy[2049];        // the saved proxy, as CURLOPT_PROXY takes it
    char proxyUserPwd[201];  // legacy: "user:password"; written as zeros by this plug-in
};
#pragma pack(pop)

static_assert(sizeof(netFetchPrefs) == 2250);
static_assert(offsetof(netFetchPrefs, proxy) == 0);
static_assert(offsetof(netFetchPrefs, proxyUserPwd) == 2049);

// A field's text: its bytes before the first NUL, never past the field's end.
template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
    const void* nul = std::memchr(field, 0, N);
    return {field, nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : N};
}

// Zeroes a field, then copies in the text before its first NUL, as much of it
// as leaves room for the terminating NUL.
template <size_t N>
void storeField(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    text = text.substr(0, std::min(text.find('\0'), N - 1));
    if (!text.empty()) std::memcpy(field, text.data(), text.size());
}
