// The project's own reading of an OpenSSH known_hosts file, and the checks
// ssh makes with it: a host is looked up as "host" on port 22 and as
// "[host]:port" on any other port; on another port, when no line names the
// host so, ssh looks again without the port (sshconnect.c: "checking without
// port identifier"), so a line without a port then vouches for every port.
// Patterns may be lists, hold '*' and '?', be negated with '!', or be hashed
// ("|1|salt|hash"); a key marked @revoked is refused for the hosts its line
// names, with or without the port.  Pure functions over text and bytes, with
// no I/O.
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

// Whether an entry's host field names this host as ssh looks it up on this
// port ("host" on 22, "[host]:port" elsewhere).
bool names(const Entry& entry, std::string_view host, int port);
// How a known_hosts line names a server: "host" on port 22, "[host]:port"
// on any other.
std::string hostName(std::string_view host, int port);

// The plain entries (no marker) that speak for the host on this port: those
// that name it as ssh looks it up, or, when none does, those that name the
// host without a port.
std::vector<const Entry*> hostEntries(const std::vector<Entry>& entries, std::string_view host,
                                      int port);

enum class Verdict {
    Known,    // an entry holds this key for the host
    Revoked,  // a @revoked entry for the host holds this key
    Changed,  // entries hold another key of the same type for the host
    Unknown,  // no entry holds a key of this type for the host
};

// What the entries say of the server's key (its blob, which begins with its type).
Verdict check(const std::vector<Entry>& entries, std::string_view host, int port,
              std::string_view key);

// The type a key blob names ("ssh-ed25519", ...), "" for a blob that names none.
std::string_view keyTypeOf(std::string_view key);

// The host-key types the host's entries hold, best first (Ed25519, then
// ECDSA from the largest curve, then RSA); types libssh2 cannot ask for are
// left out.
std::vector<std::string> keyTypes(const std::vector<Entry>& entries, std::string_view host,
                                  int port);

// Exposed for the tests: base64 and HMAC-SHA1 as hashed entries use them.
bool decodeBase64(std::string_view text, std::string& bytes);
std::string hmacSha1(std::string_view key, std::string_view message);

}  // namespace knownhosts
