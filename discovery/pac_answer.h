// The first entry of a PAC answer ("PROXY a:3128; DIRECT"), as a proxy URL
// for libcurl.  Later entries are fallbacks libcurl cannot use.
#pragma once

#include <string>
#include <string_view>

struct PacChoice {
    bool usable = false;
    std::string proxy;  // "" for DIRECT
};

inline PacChoice firstPacEntry(std::string_view answer) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    answer = answer.substr(0, answer.find(';'));
    while (!answer.empty() && isBlank(answer.front())) answer.remove_prefix(1);
    while (!answer.empty() && isBlank(answer.back())) answer.remove_suffix(1);
    if (answer.empty()) return {true, ""};  // no answer at all: direct, as libproxy has it

    size_t split = 0;
    while (split < answer.size() && !isBlank(answer[split])) ++split;
    std::string method(answer.substr(0, split));
    for (char& c : method)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    std::string_view server = answer.substr(split);
    while (!server.empty() && isBlank(server.front())) server.remove_prefix(1);

    if (method == "DIRECT") return {server.empty(), ""};
    // host:port only: no scheme, login or path that the script could slip in.
    if (server.empty()) return {};
    for (char c : server) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' ||
                             c == ':' || c == '[' || c == ']';
        if (!allowed) return {};
    }
    const char* scheme = method == "PROXY" || method == "HTTP"     ? "http://"
                         : method == "HTTPS"                       ? "https://"
                         : method == "SOCKS" || method == "SOCKS5" ? "socks5://"
                         : method == "SOCKS4"                      ? "socks4://"
                                                                   : nullptr;
    if (!scheme) return {};
    return {true, scheme + std::string(server)};
}
