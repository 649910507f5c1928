// How the operation compares names: letter case in ASCII only (host names,
// schemes, header names), and shell-style wildcards.  For char and wchar_t
// (the WinHTTP lists).
#pragma once

#include <string>
#include <string_view>

template <class Char>
constexpr Char asciiLower(Char c) {
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

template <class Char>
std::basic_string<Char> lowerCase(std::basic_string_view<Char> text) {
    std::basic_string<Char> out(text);
    for (Char& c : out) c = asciiLower(c);
    return out;
}
inline std::string lowerCase(std::string_view text) { return lowerCase<char>(text); }
inline std::wstring lowerCase(std::wstring_view text) { return lowerCase<wchar_t>(text); }

// Whether `text` begins with `prefix`, in any letter case.
template <class Char>
bool startsWithNoCase(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    return true;
}
inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return startsWithNoCase<char>(text, prefix);
}

// '*' matches any run of characters and, with `anyOne`, '?' any one.  Each
// '*' is retried from the last one only, so the time grows with the product
// of the lengths, never exponentially with the number of stars.
template <class Char>
bool wildcardMatch(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
                   bool anyOne) {
    constexpr size_t kNone = std::basic_string_view<Char>::npos;
    size_t t = 0, p = 0, star = kNone, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && ((anyOne && pattern[p] == Char('?')) || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == Char('*')) {
            star = p++;
            resume = t;
        } else if (star != kNone) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == Char('*')) ++p;
    return p == pattern.size();
}
