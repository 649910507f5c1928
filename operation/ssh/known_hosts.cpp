/*
 * Turns known_hosts text into entries and judges a server's key against them. parse copies each
 * usable line into an Entry, whose key blob must name the same type as the line does. Host
 * matching runs through namesName, which compares patterns or recomputes a salted hash, with the
 * name lower-cased first. check looks for revoked keys before it compares the key with the entries
 * hostEntries selects, and keyTypes draws on that same selection, so both follow one rule for
 * ports. Nothing is kept between calls.
 */
#include "operation/ssh/known_hosts.h"
#include "operation/text.h"

#include <array>
#include <cstdint>
#include <new>

#if defined(NETFETCH_OPENSSL_CA_STORE)  // the build links the OpenSSL libcurl uses
#include <openssl/evp.h>
#include <openssl/hmac.h>
#elif defined(__APPLE__)
#include <CommonCrypto/CommonHMAC.h>
#endif

namespace knownhosts {

std::string hostName(std::string_view host, int port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

namespace {

// ---- host names and patterns

// How ssh looks a host up, in lower case.
std::string lookupName(std::string_view host, int port) {
    // Lower case matters most for hashed entries, where a name in other letters gives an unrelated
    // digest. "Example.COM" on port 2222 becomes "[example.com]:2222".
    return knownhosts::hostName(lowerCase(host), port);
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))"
bool hashedMatch(std::string_view field, const std::string& name) {
    // The caller has already found "|1|" at the start, so three characters can be dropped
    // unchecked.
    field.remove_prefix(3);
    const size_t bar = field.find('|');
    if (bar == std::string_view::npos) return false;
    std::string salt, hash;
    if (!decodeBase64(field.substr(0, bar), salt) || !decodeBase64(field.substr(bar + 1), hash))
        return false;
    return salt.size() == 20 && hash == hmacSha1(salt, name);
}

// None doubles as the answer for an unknown marker, which parse relies on to skip the line.
Marker markerOf(std::string_view word) {
    if (word == "@revoked") return Marker::Revoked;
    if (word == "@cert-authority") return Marker::CertAuthority;
    return Marker::None;
}

// The fields of one line split at blanks.
std::vector<std::string_view> fields(std::string_view line) {
    // The views point into the line's text, so they must not outlive it. No view is empty, which
    // lets parse read the first character of a word unchecked.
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
    // Big-endian. The casts to unsigned char keep bytes from 0x80 up from being sign-extended. The
    // bytes 00 00 00 0B announce an 11-byte name such as "ssh-ed25519".
    const uint32_t length = uint32_t(static_cast<unsigned char>(key[0])) << 24 |
                            uint32_t(static_cast<unsigned char>(key[1])) << 16 |
                            uint32_t(static_cast<unsigned char>(key[2])) << 8 |
                            uint32_t(static_cast<unsigned char>(key[3]));
    // Subtracting from the size, known to be at least 4, cannot wrap, whereas adding 4 to a huge
    // 32-bit length could.
    if (length > key.size() - 4) return {};
    return key.substr(4, length);
}

}  // namespace

// Each character adds 6 bits, and a byte is emitted once 8 are waiting. For "TWFu", T (19) and W
// (22) make 12 bits: the top 8 give 77, 'M', and 4 stay for the next byte. On false, bytes may
// hold a partly decoded result.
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
    // Padding may be left out, but where present it must complete a group of four: "QQ==" and "QQ"
    // both give "A", while "QQ=" is refused.
    return padding <= 2 && (text.size() % 4 == 0 || padding == 0);
}

// The platform's own HMAC: OpenSSL's, which libcurl is built on where the
// build links it (Linux, Windows), else CommonCrypto's (macOS).
std::string hmacSha1(std::string_view key, std::string_view message) {
    unsigned char digest[20];
#if defined(NETFETCH_OPENSSL_CA_STORE)
    unsigned int length = 0;
    // A null result is thrown as bad_alloc rather than returned as a digest, and the host-key
    // callback answers that exception by refusing the key.
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr)
        throw std::bad_alloc();
#elif defined(__APPLE__)
    CCHmac(kCCHmacAlgSHA1, key.data(), key.size(), message.data(), message.size(), digest);
#else
#error "No HMAC-SHA1 for hashed known_hosts names: build with OpenSSL"
#endif
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::vector<Entry> parse(std::string_view text) {
    std::vector<Entry> entries;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the line before any check can skip it, so every continue below still makes
        // progress.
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
    // On port 22 the lookup name is already the bare host, so a second test would only repeat the
    // first.
    return names(entry, host, port) || (port != 22 && namesName(entry, lowerCase(host)));
}

}  // namespace

bool names(const Entry& entry, std::string_view host, int port) {
    return namesName(entry, lookupName(host, port));
}

std::vector<const Entry*> hostEntries(const std::vector<Entry>& entries, std::string_view host,
                                      int port) {
    // The pointers refer to elements of the caller's vector and hold only while it is unchanged.
    // Lines without the port count only if no line names it: given "[h]:2222" and "h", port 2222
    // uses the first alone.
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
    // The whole list is searched for revocations first, so a plain line holding the same key
    // cannot accept it, wherever it stands.
    for (const Entry& entry : entries)
        if (entry.marker == Marker::Revoked && entry.key == key &&
            namesEitherWay(entry, host, port))
            return Verdict::Revoked;
    const std::string_view type = blobType(key);
    bool sameType = false;
    // Changed is decided only after every selected entry has been compared, since a host may have
    // several keys of one type.
    for (const Entry* entry : hostEntries(entries, host, port)) {
        if (entry->key == key) return Verdict::Known;
        if (entry->keyType == type) sameType = true;
    }
    return sameType ? Verdict::Changed : Verdict::Unknown;
}

// The result is a view into the key, which must outlive it.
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
                // One entry is enough, so a type is listed once however many keys of it the host
                // has.
                break;
            }
    return types;
}

}  // namespace knownhosts
