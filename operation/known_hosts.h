// The project's own reading of an OpenSSH known_hosts file, and the checks
// ssh makes with it: a host is looked up as "host" on port 22 and as
// "[host]:port" on any other port, so an entry without a port names port 22
// only; patterns may be lists, hold '*' and '?', be negated with '!', or be
// hashed ("|1|salt|hash"); a key marked @revoked is refused for the hosts
// its line names.  Pure functions over text and bytes, with no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace knownhosts {

enum class Marker { None, Revoked, CertAuthority };

struct Entry {
    Marker marker = Marker::None;
    std::string hosts;    // the host pattern field as written
    std::string keyType;  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string key;      // the key blob, decoded from base64
    std::string keyText;  // the same, as written in base64
};

// The entries of a known_hosts text; lines that are blank, comments or
// malformed are skipped, as ssh skips them.
std::vector<Entry> parse(std::string_view text);

// Whether an entry's host field names this host on this port.
bool names(const Entry& entry, std::string_view host, int port);

enum class Verdict {
    Known,    // an entry holds this key for the host
    Revoked,  // a @revoked entry for the host holds this key
    Changed,  // entries hold another key of the same type for the host
    Unknown,  // no entry holds a key of this type for the host
};

// What the entries say of the server's key (its blob, which begins with its type).
Verdict check(const std::vector<Entry>& entries, std::string_view host, int port,
              std::string_view key);

// The best host-key type the entries hold for the host (ed25519, then ECDSA
// from the largest curve, then RSA), or "" when they hold none of these.
std::string preferredKeyType(const std::vector<Entry>& entries, std::string_view host, int port);

// Exposed for the tests: base64 and HMAC-SHA1 as hashed entries use them.
bool decodeBase64(std::string_view text, std::string& bytes);
std::string hmacSha1(std::string_view key, std::string_view message);

}  // namespace knownhosts
