// A stand-in for libproxy's answer, so that tests of proxy discovery see
// what the plug-in makes of an answer rather than what libproxy and
// libcurl each read from the environment.
//
// The test binary defines and exports px_proxy_factory_get_proxies (see
// tests/CMakeLists.txt), so a plug-in loaded into it asks here first.
// While a ScopedDiscovery lives, every question gets its entries; otherwise
// the question goes on to libproxy.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ScopedDiscovery {
public:
    // `entries`: the list libproxy would give, in order; nullopt for no list
    // at all (what libproxy gives when it fails).
    explicit ScopedDiscovery(std::optional<std::vector<std::string>> entries);
    ~ScopedDiscovery();
    ScopedDiscovery(const ScopedDiscovery&) = delete;
    ScopedDiscovery& operator=(const ScopedDiscovery&) = delete;

    // The URLs asked about so far, in order.
    std::vector<std::string> urlsAsked() const;
};

}  // namespace testsupport
