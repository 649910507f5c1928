/*
 * Makes proxy discovery give a test's own answer for as long as a ScopedDiscovery lives, in one of
 * two ways. On Windows the entries become a configuration script in the nginx root, and the user's
 * Internet settings are pointed at its URL until the destructor restores them. Elsewhere the
 * entries go into an answer file in a fresh folder, which an environment variable names, and the
 * URLs asked about are read back from a file in that folder. Both ways rest on file-level state,
 * so only one instance may live at a time.
 */
#include "tests/support/discovery.h"

#include <gtest/gtest.h>

#ifdef _WIN32

#include <atomic>
#include <filesystem>

#include "tests/support/support.h"

namespace testsupport {
namespace {

constexpr const wchar_t* kSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* kSettingsValue = L"DefaultConnectionSettings";

// The script's answer: PROXY host:port or DIRECT for each entry, in order.
std::string scriptAnswer(const std::vector<std::string>& entries) {
    std::string answer;
    for (const std::string& entry : entries) {
        const size_t scheme = entry.find("://");
        const std::string name = entry.substr(0, scheme);
        if (!answer.empty()) answer += "; ";
        answer += name == "direct" || name == "DIRECT" ? std::string("DIRECT")
                                                       : "PROXY " + entry.substr(scheme + 3);
    }
    return answer;
}

struct Script {
    std::optional<InternetSettings> settings;
    std::filesystem::path file;
} script;

}  // namespace

// A script of its own each time, in case WinHTTP keeps one it has run.
ScopedDiscovery::ScopedDiscovery(std::optional<std::vector<std::string>> entries) {
    if (script.settings) ADD_FAILURE() << "one ScopedDiscovery at a time";
    static std::atomic<int> count{0};
    const std::string name = "discovery-" + tempDir().parent_path().filename().string() + "-" +
                             std::to_string(count++) + ".pac";
    script.file = std::filesystem::path(server("NGINX_ROOT")) / name;
    // Without entries no file is written, so the URL set below names a script that is not there.
    if (entries)
        writeFile(script.file, "function FindProxyForURL(url, host) { return \"" +
                                   scriptAnswer(*entries) + "\"; }\n");
    // Constructing the settings saves the user's value, so this has to come before set overwrites
    // it.
    script.settings.emplace();
    script.settings->set(InternetSettings::kConfigurationScript, "", "",
                         server("NGINX") + "/" + name);
}

ScopedDiscovery::~ScopedDiscovery() {
    // The settings go back first, so that they never name a script already removed. The error code
    // keeps a failed removal from throwing out of the destructor.
    script.settings.reset();
    std::error_code ignored;
    std::filesystem::remove(script.file, ignored);
}

bool ScopedDiscovery::seesQuestions() { return false; }

xophost::HostOptions discoveryHostOptions() { return netfetchOptions(); }

std::vector<std::string> ScopedDiscovery::urlsAsked() const {
    ADD_FAILURE() << "what WinHTTP is asked cannot be seen";
    return {};
}

InternetSettings::InternetSettings() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    DWORD size = 0;
    // The first query has no buffer and yields only the size; the second fills the buffer made to
    // that size.
    if (RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        saved_.resize(size);
        RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, saved_.data(), &size);
        hadValue_ = true;
    }
}

InternetSettings::~InternetSettings() {
    // A value that was absent before is deleted again rather than left behind empty.
    if (hadValue_)
        RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, saved_.data(), DWORD(saved_.size()));
    else
        RegDeleteValueW(key_, kSettingsValue);
    RegCloseKey(key_);
}

// The value as the system keeps it: a version, a counter and flags, then
// the proxy, its bypass list and the configuration script's URL, each as a
// length and its bytes.
void InternetSettings::set(DWORD flags, const std::string& proxy, const std::string& bypass,
                           const std::string& scriptUrl) {
    std::vector<BYTE> value;
    auto put = [&](DWORD number) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
        value.insert(value.end(), bytes, bytes + sizeof number);
    };
    // The length is four bytes and no terminating zero follows the text, so an empty text still
    // takes four bytes.
    auto putText = [&](const std::string& text) {
        put(DWORD(text.size()));
        value.insert(value.end(), text.begin(), text.end());
    };
    put(0x46);
    put(1);
    put(flags);
    putText(proxy);
    putText(bypass);
    putText(scriptUrl);
    // With no proxy, no bypass list and a URL of 20 characters, the value is 12 + 4 + 4 + 24 = 44
    // bytes before this and 76 after.
    value.resize(value.size() + 32, 0);
    if (RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, value.data(), DWORD(value.size())) !=
        ERROR_SUCCESS)
        ADD_FAILURE() << "cannot set the Internet settings";
}

}  // namespace testsupport

#else

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/support.h"

namespace testsupport {
namespace {

constexpr const char* kFolderVariable = "NETFETCH_FAKE_DISCOVERY";
std::filesystem::path activeFolder;  // empty: none active

}  // namespace

ScopedDiscovery::ScopedDiscovery(std::optional<std::vector<std::string>> entries) {
    if (!activeFolder.empty()) ADD_FAILURE() << "one ScopedDiscovery at a time";
    static int count = 0;
    // The counter gives each instance its own folder, so the questions logged for an earlier one
    // are not read as this one's.
    activeFolder = tempDir() / ("discovery-" + std::to_string(count++));
    std::filesystem::create_directories(activeFolder);
    // No list leaves the answer file out, while an empty list writes an empty file; the two cases
    // stay distinct.
    if (entries) {
        std::string answer;
        for (const std::string& entry : *entries) answer += entry + "\n";
        writeFile(activeFolder / "answer", answer);
    }
    setenv(kFolderVariable, activeFolder.c_str(), 1);
}

ScopedDiscovery::~ScopedDiscovery() {
    // Only the variable and the path are cleared; the folder and its files stay on disk.
    unsetenv(kFolderVariable);
    activeFolder.clear();
}

bool ScopedDiscovery::seesQuestions() { return true; }

std::vector<std::string> ScopedDiscovery::urlsAsked() const {
    std::vector<std::string> asked;
    // Before the first question there may be no log; reading then fails at once and the result is
    // empty.
    std::ifstream log(activeFolder / "asked");
    for (std::string url; std::getline(log, url);) asked.push_back(url);
    return asked;
}

xophost::HostOptions discoveryHostOptions() {
    xophost::HostOptions options = netfetchOptions();
    // Replaces the whole plug-in list, so the host gets only the discovery build.
    options.plugins = {DISCOVERY_PLUGIN_BUNDLE};
    return options;
}

}  // namespace testsupport

#endif  // _WIN32
