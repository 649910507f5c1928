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
    if (entries)
        writeFile(script.file, "function FindProxyForURL(url, host) { return \"" +
                                   scriptAnswer(*entries) + "\"; }\n");
    script.settings.emplace();
    script.settings->set(InternetSettings::kConfigurationScript, "", "",
                         server("NGINX") + "/" + name);
}

ScopedDiscovery::~ScopedDiscovery() {
    script.settings.reset();
    std::error_code ignored;
    std::filesystem::remove(script.file, ignored);
}

bool ScopedDiscovery::seesQuestions() { return false; }

std::vector<std::string> ScopedDiscovery::urlsAsked() const {
    ADD_FAILURE() << "what WinHTTP is asked cannot be seen";
    return {};
}

InternetSettings::InternetSettings() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    DWORD size = 0;
    if (RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        saved_.resize(size);
        RegQueryValueExW(key_, kSettingsValue, nullptr, nullptr, saved_.data(), &size);
        hadValue_ = true;
    }
}

InternetSettings::~InternetSettings() {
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
    value.resize(value.size() + 32, 0);
    if (RegSetValueExW(key_, kSettingsValue, 0, REG_BINARY, value.data(), DWORD(value.size())) !=
        ERROR_SUCCESS)
        ADD_FAILURE() << "cannot set the Internet settings";
}

}  // namespace testsupport

#else

#include <dlfcn.h>
#include <proxy.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace testsupport {
namespace {

struct Answer {
    std::mutex mutex;
    bool active = false;
    std::optional<std::vector<std::string>> entries;
    std::vector<std::string> asked;
    std::set<char**> given;  // the lists handed out and not yet freed
} answer;

// The list as libproxy makes it: malloc'ed strings in a malloc'ed array
// ended by a null entry, which the caller frees with
// px_proxy_factory_free_proxies.
char** copyOf(const std::vector<std::string>& entries) {
    auto list = static_cast<char**>(std::calloc(entries.size() + 1, sizeof(char*)));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < entries.size(); ++i) list[i] = strdup(entries[i].c_str());
    return list;
}

void freeList(char** list) {
    for (char** entry = list; *entry != nullptr; ++entry) std::free(*entry);
    std::free(list);
}

// libproxy's own function of that name, past the stand-in.
template <class Function>
Function libproxyFunction(const char* name) {
    static void* const library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_GLOBAL);
    return reinterpret_cast<Function>(library ? dlsym(library, name) : nullptr);
}

using GetProxies = char** (*)(pxProxyFactory*, const char*);
using FreeProxies = void (*)(char**);

}  // namespace

ScopedDiscovery::ScopedDiscovery(std::optional<std::vector<std::string>> entries) {
    std::lock_guard lock(answer.mutex);
    if (answer.active) ADD_FAILURE() << "one ScopedDiscovery at a time";
    answer.active = true;
    answer.entries = std::move(entries);
    answer.asked.clear();
}

// Every call that asked has returned by now, so every list it was given
// must have been freed.
ScopedDiscovery::~ScopedDiscovery() {
    std::lock_guard lock(answer.mutex);
    answer.active = false;
    EXPECT_EQ(answer.given.size(), 0u) << "answers of the discovery were never freed";
    for (char** list : answer.given) freeList(list);
    answer.given.clear();
}

bool ScopedDiscovery::seesQuestions() { return true; }

std::vector<std::string> ScopedDiscovery::urlsAsked() const {
    std::lock_guard lock(answer.mutex);
    return answer.asked;
}

}  // namespace testsupport

extern "C" char** px_proxy_factory_get_proxies(pxProxyFactory* factory, const char* url) {
    using testsupport::answer;
    {
        std::lock_guard lock(answer.mutex);
        if (answer.active) {
            answer.asked.emplace_back(url ? url : "");
            char** list = answer.entries ? testsupport::copyOf(*answer.entries) : nullptr;
            if (list != nullptr) answer.given.insert(list);
            return list;
        }
    }
    static const auto real =
        testsupport::libproxyFunction<testsupport::GetProxies>("px_proxy_factory_get_proxies");
    return real ? real(factory, url) : nullptr;
}

extern "C" void px_proxy_factory_free_proxies(char** proxies) {
    using testsupport::answer;
    {
        std::lock_guard lock(answer.mutex);
        if (answer.given.erase(proxies) == 1) {
            testsupport::freeList(proxies);
            return;
        }
    }
    static const auto real =
        testsupport::libproxyFunction<testsupport::FreeProxies>("px_proxy_factory_free_proxies");
    if (real) real(proxies);
}

#endif  // _WIN32
