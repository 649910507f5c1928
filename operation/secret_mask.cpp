#include "operation/secret_mask.h"

#include <curl/curl.h>

#include <cstring>

namespace {

constexpr std::string_view kMask = "***";

// Replaces text[at, at + length) with the mask, or with as many '*' as it
// has bytes when it is shorter than the mask; the text never grows.
size_t replaceWithMask(char* text, size_t size, size_t at, size_t length) {
    const size_t masked = length < kMask.size() ? length : kMask.size();
    std::memset(text + at, '*', masked);
    std::memmove(text + at + masked, text + at + length, size - at - length + 1);
    return size - length + masked;
}

bool endsLoginBackwards(std::string_view text, size_t i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '(' || c == '<')
        return true;
    return i >= 2 && text.substr(i - 2, 3) == "://";
}

// Masks the password of each "user:password@" in the text.
size_t maskLogins(char* text, size_t size) {
    for (size_t at = 0; at < size; ++at) {
        if (text[at] != '@') continue;
        std::string_view view(text, size);
        size_t start = at;
        while (start > 0 && !endsLoginBackwards(view, start - 1)) --start;
        const size_t colon = view.substr(start, at - start).find(':');
        if (colon == std::string_view::npos) continue;
        const size_t password = start + colon + 1;
        if (view.substr(password, at - password) == kMask) continue;
        size = replaceWithMask(text, size, password, at - password);
        at = password + kMask.size();
    }
    return size;
}

size_t maskOccurrences(char* text, size_t size, std::string_view secret) {
    if (secret.empty()) return size;
    for (size_t at = 0;;) {
        const size_t found = std::string_view(text, size).find(secret, at);
        if (found == std::string_view::npos) return size;
        size = replaceWithMask(text, size, found, secret.size());
        at = found + 1;
    }
}

// A text cut short (a full error buffer) may end inside a secret: a tail of
// two bytes or more that begins the secret is masked.
size_t maskCutSecret(char* text, size_t size, std::string_view secret) {
    for (size_t length = secret.size() - 1; length >= 2 && secret.size() > 2; --length) {
        if (length <= size &&
            std::string_view(text + size - length, length) == secret.substr(0, length))
            return replaceWithMask(text, size, size - length, length);
    }
    return size;
}

}  // namespace

void maskSecrets(char* text, std::initializer_list<std::string_view> secrets) noexcept {
    size_t size = std::strlen(text);
    // Longer secrets first, so that a whole "user:password" goes before its password.
    for (size_t longest = size + 1; longest > 0;) {
        size_t next = 0;
        for (std::string_view secret : secrets)
            if (secret.size() < longest && secret.size() > next) next = secret.size();
        for (std::string_view secret : secrets)
            if (secret.size() == next) size = maskOccurrences(text, size, secret);
        longest = next;
    }
    if (size + 1 >= CURL_ERROR_SIZE)
        for (std::string_view secret : secrets) size = maskCutSecret(text, size, secret);
    maskLogins(text, size);
}

LoginSpan loginSpan(std::string_view url) noexcept {
    // A "://" inside the path or query is no scheme's.
    const size_t scheme = url.find("://");
    const bool hasScheme = scheme != std::string_view::npos && scheme < url.find_first_of("/?#");
    LoginSpan span;
    span.start = hasScheme ? scheme + 3 : 0;
    const size_t end = url.find_first_of("/?#", span.start);
    const size_t at = url.substr(span.start, end - span.start).rfind('@');
    if (at != std::string_view::npos) span.at = span.start + at;
    return span;
}

std::string_view loginPassword(std::string_view url) noexcept {
    const LoginSpan login = loginSpan(url);
    if (login.at == std::string_view::npos) return {};
    return passwordOf(url.substr(login.start, login.at - login.start));
}

std::string_view passwordOf(std::string_view userPwd) noexcept {
    const size_t colon = userPwd.find(':');
    return colon == std::string_view::npos ? std::string_view() : userPwd.substr(colon + 1);
}
