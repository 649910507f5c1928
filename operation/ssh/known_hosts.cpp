#include "operation/ssh/known_hosts.h"
#include "operation/text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace knownhosts {

std::string hostName(std::string_view host, int port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

namespace {

// ---- SHA-1 (FIPS 180-4), enough for the HMAC of hashed host names.

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void sha1Block(std::array<uint32_t, 5>& h, const unsigned char* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

std::string sha1(std::string_view data) {
    std::array<uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string padded(data);
    padded += '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    const uint64_t bits = uint64_t(data.size()) * 8;
    for (int i = 7; i >= 0; --i) padded += static_cast<char>(bits >> (8 * i));
    for (size_t at = 0; at < padded.size(); at += 64)
        sha1Block(h, reinterpret_cast<const unsigned char*>(padded.data() + at));
    std::string digest;
    for (uint32_t word : h)
        for (int i = 3; i >= 0; --i) digest += static_cast<char>(word >> (8 * i));
    return digest;
}

// ---- host names and patterns

// How ssh looks a host up, in lower case.
std::string lookupName(std::string_view host, int port) {
    return knownhosts::hostName(lowerCase(host), port);
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))"
bool hashedMatch(std::string_view field, const std::string& name) {
    field.remove_prefix(3);
    const size_t bar = field.find('|');
    if (bar == std::string_view::npos) return false;
    std::string salt, hash;
    if (!decodeBase64(field.substr(0, bar), salt) || !decodeBase64(field.substr(bar + 1), hash))
        return false;
    return salt.size() == 20 && hash == hmacSha1(salt, name);
}

Marker markerOf(std::string_view word) {
    if (word == "@revoked") return Marker::Revoked;
    if (word == "@cert-authority") return Marker::CertAuthority;
    return Marker::None;
}

// The fields of one line split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) out.push_back(line.substr(start, at - start));
    }
    return out;
}

// The type name a key blob begins with (a 32-bit length, then the name).
std::string_view blobType(std::string_view key) {
    if (key.size() < 4) return {};
    const uint32_t length = uint32_t(static_cast<unsigned char>(key[0])) << 24 |
                            uint32_t(static_cast<unsigned char>(key[1])) << 16 |
                            uint32_t(static_cast<unsigned char>(key[2])) << 8 |
                            uint32_t(static_cast<unsigned char>(key[3]));
    if (length > key.size() - 4) return {};
    return key.substr(4, length);
}

}  // namespace

bool decodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    uint32_t buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else {
            return false;
        }
        if (padding) return false;  // data after padding
        buffer = (buffer << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return padding <= 2 && (text.size() % 4 == 0 || padding == 0);
}

std::string hmacSha1(std::string_view key, std::string_view message) {
    std::string block = key.size() > 64 ? sha1(key) : std::string(key);
    block.resize(64, '\0');
    std::string inner(64, '\0'), outer(64, '\0');
    for (size_t i = 0; i < 64; ++i) {
        inner[i] = static_cast<char>(block[i] ^ 0x36);
        outer[i] = static_cast<char>(block[i] ^ 0x5c);
    }
    return sha1(outer + sha1(inner + std::string(message)));
}

std::vector<Entry> parse(std::string_view text) {
    std::vector<Entry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> words = fields(line);
        if (words.empty() || words[0][0] == '#') continue;
        Entry entry;
        size_t first = 0;
        if (words[0][0] == '@') {
            entry.marker = markerOf(words[0]);
            if (entry.marker == Marker::None) continue;  // a marker ssh does not know
            first = 1;
        }
        if (words.size() < first + 3) continue;  // hosts, type and key, then a comment
        entry.hosts = words[first];
        entry.keyType = words[first + 1];
        entry.keyText = words[first + 2];
        if (!decodeBase64(entry.keyText, entry.key)) continue;
        // The blob names its type; a line whose type field says otherwise is malformed.
        if (blobType(entry.key) != entry.keyType) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

bool namesName(const Entry& entry, const std::string& name) {
    if (entry.hosts.rfind("|1|", 0) == 0) return hashedMatch(entry.hosts, name);
    bool matched = false;
    std::string_view list = entry.hosts;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view pattern = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const bool negated = !pattern.empty() && pattern[0] == '!';
        if (negated) pattern.remove_prefix(1);
        if (!wildcardMatch<char>(name, lowerCase(pattern), true)) continue;
        if (negated) return false;  // a negated match wins over every other
        matched = true;
    }
    return matched;
}

// Whether the entry names the host with its port or, on another port than
// 22, without it.
bool namesEitherWay(const Entry& entry, std::string_view host, int port) {
    return names(entry, host, port) || (port != 22 && namesName(entry, lowerCase(host)));
}

}  // namespace

bool names(const Entry& entry, std::string_view host, int port) {
    return namesName(entry, lookupName(host, port));
}

std::vector<const Entry*> hostEntries(const std::vector<Entry>& entries, std::string_view host,
                                      int port) {
    std::vector<const Entry*> withPort, withoutPort;
    const std::string bare = lowerCase(host);
    for (const Entry& entry : entries) {
        if (entry.marker != Marker::None) continue;
        if (names(entry, host, port))
            withPort.push_back(&entry);
        else if (port != 22 && namesName(entry, bare))
            withoutPort.push_back(&entry);
    }
    return withPort.empty() ? withoutPort : withPort;
}

// A key revoked for the host is refused on every port: a @revoked line
// counts with or without the port, whichever lines speak for the host.
Verdict check(const std::vector<Entry>& entries, std::string_view host, int port,
              std::string_view key) {
    for (const Entry& entry : entries)
        if (entry.marker == Marker::Revoked && entry.key == key &&
            namesEitherWay(entry, host, port))
            return Verdict::Revoked;
    const std::string_view type = blobType(key);
    bool sameType = false;
    for (const Entry* entry : hostEntries(entries, host, port)) {
        if (entry->key == key) return Verdict::Known;
        if (entry->keyType == type) sameType = true;
    }
    return sameType ? Verdict::Changed : Verdict::Unknown;
}

std::string_view keyTypeOf(std::string_view key) { return blobType(key); }

std::vector<std::string> keyTypes(const std::vector<Entry>& entries, std::string_view host,
                                  int port) {
    static constexpr std::array<std::string_view, 5> kBestFirst = {
        "ssh-ed25519", "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
        "ssh-rsa"};
    const std::vector<const Entry*> own = hostEntries(entries, host, port);
    std::vector<std::string> types;
    for (std::string_view type : kBestFirst)
        for (const Entry* entry : own)
            if (entry->keyType == type) {
                types.emplace_back(type);
                break;
            }
    return types;
}

}  // namespace knownhosts
