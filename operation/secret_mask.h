// Finds the secrets that a text may carry where they stand: the login of a
// URL or proxy text, and the value of a header line that carries
// credentials.  libcurl's error texts quote the URL or proxy as given
// ("Unsupported proxy scheme for 'foo://user:password@host'"), and a
// statement that the host echoes writes them as literals.  Plain C++, no
// libcurl: the host's echo uses the same finders.
#pragma once

#include <cstddef>
#include <string_view>

// What a secret is shown as, whatever its length.
inline constexpr std::string_view kSecretMask = "***";

// A part of a text, [begin, end); `begin` is npos when there is none.
struct TextSpan {
    size_t begin = std::string_view::npos;
    size_t end = std::string_view::npos;
    bool found() const { return begin != std::string_view::npos; }
};

// How far a login may reach.
enum class LoginReach {
    // As a URL parser reads it: up to the last '@' before the path, query or
    // fragment.  For URLs that libcurl has parsed.
    authority,
    // Up to the last '@' of the whole text.  For texts that may not parse,
    // whose password may hold an unencoded '/', '?' or '#'.
    wholeText,
};

// Where the login of a URL or proxy text lies: after the scheme's "://" (or
// from the start when the text names no scheme) up to the '@' that ends it,
// which the span leaves out; none when there is no '@'.
TextSpan loginSpan(std::string_view url, LoginReach reach = LoginReach::authority) noexcept;

// The secret of a URL or proxy text's login: the password after "user:",
// or the whole login when it holds no ':' (a token: "foo://Pw9only@host").
// None for a text without a login.
TextSpan loginSecret(std::string_view url, LoginReach reach) noexcept;

// The value of a "Name: value" header line that carries credentials
// (Authorization, Proxy-Authorization, Cookie; any letter case), without
// the blanks around it and the line end.  None for any other line.
TextSpan headerSecret(std::string_view line) noexcept;

// The secret of a text written as one value: a header line's credentials,
// else the login of a URL or proxy text, read as one that may not parse.
TextSpan valueSecret(std::string_view text) noexcept;

// Copies `text` into `out` (`capacity` bytes, ended by a NUL, cut short
// when it does not fit) with the secret of every login in the URL and proxy
// texts it quotes ('...' or "...") shown as ***; nothing else changes.
// `cut`: the text was cut short at the end of its buffer, so a quoted text
// that does not end may break off inside a login, and everything of it that
// may belong to one is masked.  Allocates nothing.
void maskQuotedLogins(std::string_view text, bool cut, char* out, size_t capacity) noexcept;
