// Keeps secrets out of the error texts a call reports.  libcurl's texts may
// quote the URL or the proxy as given ("Unsupported proxy scheme for
// 'foo://user:password@host'"), logins and all.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

// Masks, in place, the password of every login written in the text
// ("user:password@" becomes "user:***@") and every occurrence of the given
// secrets.  `text` is NUL-terminated and is never made longer, so it fits
// the buffer it is in.  Allocates nothing.
void maskSecrets(char* text, std::initializer_list<std::string_view> secrets) noexcept;

// Where a login written into a URL or proxy text lies: from `start` to
// `at`, the last '@' of the authority; `at` is npos when there is none.
struct LoginSpan {
    size_t start = 0;
    size_t at = std::string_view::npos;
};
LoginSpan loginSpan(std::string_view url) noexcept;

// The password of a login written into a URL or proxy text (the part after
// the first ':' of what comes before the last '@' of the authority), or
// empty when there is none.
std::string_view loginPassword(std::string_view url) noexcept;

// The password of a "user:password" text: what follows the first ':', or
// empty when there is no ':'.
std::string_view passwordOf(std::string_view userPwd) noexcept;
