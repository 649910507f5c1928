// Proxy discovery through libproxy.  One factory serves every call until
// the process ends: it keeps libproxy's cache (a PAC file is fetched once),
// and it is never released, because releasing it unloads libproxy's PAC
// runner, JavaScriptCore, whose threads and signal handler stay behind and
// bring the process down.  libproxy answers from any thread; the mutex
// guards the factory's creation and keeps the calls through it in turn, as
// libproxy does itself.
#include "operation/proxy_discovery.h"

#include <proxy.h>

#include <mutex>
#include <new>

#include "plugin/xop_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::mutex factoryMutex;
pxProxyFactory* factory = nullptr;  // guarded by factoryMutex

pxProxyFactory* sessionFactory() {
    if (!factory) {
        factory = px_proxy_factory_new();
#if defined(__SANITIZE_ADDRESS__)
        // Kept on purpose, also once this module is unloaded.
        if (factory) __lsan_ignore_object(factory);
#endif
    }
    return factory;
}

}  // namespace

int getProxy(std::string url, std::string& proxy) {
    proxy.clear();
    std::lock_guard lock(factoryMutex);
    pxProxyFactory* shared = sessionFactory();
    if (!shared) return 1;
    char** entries = px_proxy_factory_get_proxies(shared, url.c_str());
    int code = 0;
    try {
        // No list at all is treated as no proxy: libcurl then reports any
        // problem with the URL itself.
        proxy = chooseDiscoveredProxy(entries);
    } catch (const std::bad_alloc&) {
        code = NOMEM;
    }
    if (entries) px_proxy_factory_free_proxies(entries);
    return code;
}
