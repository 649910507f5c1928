#include "tests/support/discovery.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <proxy.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace testsupport {
namespace {

struct Answer {
    std::mutex mutex;
    bool active = false;
    std::optional<std::vector<std::string>> entries;
    std::vector<std::string> asked;
} answer;

// The list as libproxy makes it: malloc'ed strings in a malloc'ed array
// ended by a null entry, which the caller frees with free().
char** copyOf(const std::vector<std::string>& entries) {
    auto list = static_cast<char**>(std::calloc(entries.size() + 1, sizeof(char*)));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < entries.size(); ++i) list[i] = strdup(entries[i].c_str());
    return list;
}

using GetProxies = char** (*)(pxProxyFactory*, const char*);

GetProxies libproxyAnswer() {
    static const auto real = [] {
        void* library = dlopen("libproxy.so.1", RTLD_NOW | RTLD_GLOBAL);
        return reinterpret_cast<GetProxies>(library ? dlsym(library, "px_proxy_factory_get_proxies")
                                                    : nullptr);
    }();
    return real;
}

}  // namespace

ScopedDiscovery::ScopedDiscovery(std::optional<std::vector<std::string>> entries) {
    std::lock_guard lock(answer.mutex);
    if (answer.active) ADD_FAILURE() << "one ScopedDiscovery at a time";
    answer.active = true;
    answer.entries = std::move(entries);
    answer.asked.clear();
}

ScopedDiscovery::~ScopedDiscovery() {
    std::lock_guard lock(answer.mutex);
    answer.active = false;
}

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
            return answer.entries ? testsupport::copyOf(*answer.entries) : nullptr;
        }
    }
    const auto real = testsupport::libproxyAnswer();
    return real ? real(factory, url) : nullptr;
}
