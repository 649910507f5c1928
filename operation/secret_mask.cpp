#include "operation/secret_mask.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t npos = std::string_view::npos;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isSchemeChar(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where a login would begin: after "scheme://", or at the start when what
// comes before the first "://" is no scheme (a "://" in a path or query).
size_t loginStart(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == npos || scheme == 0 || !isLetter(url[0])) return 0;
    const std::string_view name = url.substr(0, scheme);
    return std::all_of(name.begin(), name.end(), isSchemeChar) ? scheme + 3 : 0;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// `lower` is in lower case already.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(),
                      [](char x, char y) { return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y; });
}

bool carriesCredentials(std::string_view headerName) {
    for (std::string_view name : {"authorization", "proxy-authorization", "cookie"})
        if (equalsIgnoringCase(headerName, name)) return true;
    return false;
}

// Everything of a text broken off at its end that may belong to a login:
// from the password's start, or the login's when no ':' has come yet.
TextSpan brokenOffLogin(std::string_view url) {
    const size_t start = loginStart(url);
    const size_t colon = url.find(':', start);
    const size_t begin = colon == npos ? start : colon + 1;
    if (begin >= url.size()) return {};
    return {begin, url.size()};
}

// Appends to a fixed buffer, dropping what does not fit; always ended.
class BoundedText {
public:
    BoundedText(char* out, size_t capacity) : out_(out), capacity_(capacity) { out_[0] = '\0'; }

    void append(std::string_view text) {
        const size_t taken = std::min(text.size(), capacity_ - 1 - size_);
        std::memcpy(out_ + size_, text.data(), taken);
        size_ += taken;
        out_[size_] = '\0';
    }

private:
    char* out_;
    size_t capacity_;
    size_t size_ = 0;
};

void appendMasked(BoundedText& out, std::string_view text, TextSpan secret) {
    if (!secret.found()) return out.append(text);
    out.append(text.substr(0, secret.begin));
    out.append(kSecretMask);
    out.append(text.substr(secret.end));
}

// A quote that opens a quoted text: at the start, or after a blank or '('
// (an apostrophe inside a word, as in "Couldn't", opens none).
bool opensQuote(std::string_view text, size_t i) {
    if (text[i] != '\'' && text[i] != '"') return false;
    return i == 0 || isBlank(text[i - 1]) || text[i - 1] == '(';
}

}  // namespace

TextSpan loginSpan(std::string_view url, LoginReach reach) noexcept {
    const size_t start = loginStart(url);
    const size_t end = reach == LoginReach::authority ? url.find_first_of("/?#", start) : npos;
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == npos) return {};
    return {start, start + at};
}

TextSpan loginSecret(std::string_view url, LoginReach reach) noexcept {
    const TextSpan login = loginSpan(url, reach);
    if (!login.found()) return {};
    const size_t colon = url.substr(login.begin, login.end - login.begin).find(':');
    if (colon != npos) return {login.begin + colon + 1, login.end};
    return login.begin < login.end ? login : TextSpan{};
}

TextSpan headerSecret(std::string_view line) noexcept {
    const size_t colon = line.find(':');
    if (colon == npos || !carriesCredentials(trimBlanks(line.substr(0, colon)))) return {};
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (value.empty()) return {};
    const size_t begin = static_cast<size_t>(value.data() - line.data());
    return {begin, begin + value.size()};
}

TextSpan valueSecret(std::string_view text) noexcept {
    const TextSpan header = headerSecret(text);
    return header.found() ? header : loginSecret(text, LoginReach::wholeText);
}

// libcurl quotes a text as given ('%s'), whatever it holds, so a quoted
// text runs to the last quote of its kind.  In a text cut short, the last
// quote may lie inside a password: a quoted text then runs to the end.
void maskQuotedLogins(std::string_view text, bool cut, char* out, size_t capacity) noexcept {
    if (capacity == 0) return;
    BoundedText masked(out, capacity);
    for (size_t i = 0; i < text.size();) {
        size_t open = i;
        while (open < text.size() && !opensQuote(text, open)) ++open;
        masked.append(text.substr(i, open + 1 - i));
        if (open == text.size()) return;
        const size_t close = cut ? npos : text.rfind(text[open]);
        const bool ends = close != npos && close > open;
        const std::string_view quoted = text.substr(open + 1, ends ? close - open - 1 : npos);
        appendMasked(masked, quoted,
                     cut ? brokenOffLogin(quoted) : loginSecret(quoted, LoginReach::wholeText));
        if (!ends) return;
        masked.append(text.substr(close, 1));
        i = close + 1;
    }
}
