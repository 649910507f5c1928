// A stand-in for what proxy discovery answers, so that tests of discovery
// see what the plug-in makes of an answer rather than what the platform's
// discovery and libcurl each read from the environment.
//
// Linux: discovery runs the program proxy-discovery beside the module; the
// test build netfetchdiscovery (discoveryHostOptions) carries a stand-in
// for it (testplugin/fake_discovery.cpp) that gives, while a
// ScopedDiscovery lives, its entries and records each URL asked about.
//
// Windows: WinHTTP answers from the user's Internet settings, which a
// ScopedDiscovery points at a configuration script (served by the run's
// nginx) that gives its entries, and puts back as they were when it goes.
// Those settings are the whole Wine prefix's: tests that make one run alone
// (tests/windows/serial.cmake).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

class ScopedDiscovery {
public:
    // `entries`: the list libproxy would give, in order; nullopt for no list
    // at all (what libproxy gives when it fails, and WinHTTP when the script
    // cannot be had).
    explicit ScopedDiscovery(std::optional<std::vector<std::string>> entries);
    ~ScopedDiscovery();
    ScopedDiscovery(const ScopedDiscovery&) = delete;
    ScopedDiscovery& operator=(const ScopedDiscovery&) = delete;

    // Whether the questions can be seen: not on Windows, where the plug-in
    // asks WinHTTP directly.
    static bool seesQuestions();
    // The URLs asked about so far, in order.
    std::vector<std::string> urlsAsked() const;
};

// Options for a host whose plug-in answers discovery from a ScopedDiscovery.
xophost::HostOptions discoveryHostOptions();

#ifdef _WIN32
// The user's Internet settings, which WinHTTP reads for discovery, set for
// as long as this lives; the value the user had comes back after.
class InternetSettings {
public:
    static constexpr DWORD kDirect = 1, kNamedProxy = 2, kConfigurationScript = 4;

    InternetSettings();
    ~InternetSettings();
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    // `flags` of the k... above; the fixed proxy ("host:port"), its bypass
    // list and the configuration script's URL.
    void set(DWORD flags, const std::string& proxy, const std::string& bypass,
             const std::string& script);

private:
    HKEY key_ = nullptr;
    std::vector<BYTE> saved_;
    bool hadValue_ = false;
};
#endif

}  // namespace testsupport
