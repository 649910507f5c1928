// Feeds the known_hosts reader arbitrary files and asks it about a few
// hosts.  Whatever the bytes, it must not read outside them, and what it
// reports must agree with the entries it parsed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "operation/ssh/known_hosts.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = knownhosts::parse(text);
    for (const knownhosts::Entry& entry : entries) {
        std::string decoded;
        require(knownhosts::decodeBase64(entry.keyText, decoded) && decoded == entry.key);
        require(!entry.hosts.empty() && !entry.keyType.empty());
    }
    const std::string key = entries.empty() ? std::string(text.substr(0, 64)) : entries[0].key;
    for (std::string_view host : {"127.0.0.1", "example.org", "[::1]"}) {
        for (int port : {22, 2222}) {
            const knownhosts::Verdict verdict = knownhosts::check(entries, host, port, key);
            // A key is known or revoked only where an entry with it names the
            // host, with or without the port.
            bool named = false;
            for (const knownhosts::Entry& entry : entries)
                named = named || (entry.key == key && (knownhosts::names(entry, host, port) ||
                                                       knownhosts::names(entry, host, 22)));
            require(verdict == knownhosts::Verdict::Unknown ||
                    verdict == knownhosts::Verdict::Changed || named);
            for (const std::string& type : knownhosts::keyTypes(entries, host, port))
                require(type.rfind("ssh-", 0) == 0 || type.rfind("ecdsa-", 0) == 0);
        }
    }
    return 0;
}
