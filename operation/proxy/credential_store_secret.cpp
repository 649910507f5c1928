// The saved proxy credentials in the Secret Service (GNOME Keyring, KWallet,
// KeePassXC ...), reached through libsecret on the session bus.
//
// Every request is bounded: a timer cancels it after a few seconds, so a
// missing bus, a locked collection waiting for an unlock prompt that nobody
// answers, or a stalled service cannot hang the host.  GLib's warnings are
// kept off the terminal while a request runs, since the plug-in prints nothing.

#include "operation/proxy/saved_credentials.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <libsecret/secret.h>

namespace credentialstore {
namespace {

constexpr auto kRequestLimit = std::chrono::seconds(5);

// The limit of one request.  A build made with the test suite lets a test
// shorten it (NETFETCH_TEST_STORE_LIMIT_MS), so that a store that never
// answers costs the suite less; release builds have no such hook.
std::chrono::milliseconds requestLimit() {
#ifdef NETFETCH_TEST_HOOKS
    if (const char* text = std::getenv("NETFETCH_TEST_STORE_LIMIT_MS")) {
        const long ms = std::strtol(text, nullptr, 10);
        if (ms > 0 && ms < kRequestLimit.count() * 1000) return std::chrono::milliseconds(ms);
    }
#endif
    return kRequestLimit;
}
constexpr const char* kEntryAttribute = "entry";
constexpr const char* kEntryName = "proxy-credentials";
constexpr const char* kEntryLabel = "netfetch saved proxy credentials";
// The proxy the credentials were saved for.  Entries are found by the entry
// attribute alone, so those written before this one existed are found too.
constexpr const char* kProxyAttribute = "proxy";

const SecretSchema* schema() {
    static const SecretSchema built = [] {
        SecretSchema s{};
        s.name = "org.netfetch.ProxyCredentials";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {kProxyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &built;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Cancels its GCancellable once the limit has passed, unless it is destroyed first.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit)
        : cancellable_(g_cancellable_new()), timer_([this, limit] { expireAfter(limit); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        wake_.notify_one();
        timer_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }

private:
    void expireAfter(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, limit, [this] { return finished_; }))
            g_cancellable_cancel(cancellable_.get());
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    GObjectPtr<GCancellable> cancellable_;
    std::thread timer_;
};

// Swallows GLib's messages of the domains libsecret and GDBus log in while
// the guard lives; errors (which abort) are left alone.
class QuietGLib {
public:
    QuietGLib() {
        for (size_t i = 0; i < kDomains.size(); ++i)
            handlers_[i] = g_log_set_handler(kDomains[i], kQuietLevels, ignore, nullptr);
    }
    ~QuietGLib() {
        for (size_t i = 0; i < kDomains.size(); ++i)
            g_log_remove_handler(kDomains[i], handlers_[i]);
    }
    QuietGLib(const QuietGLib&) = delete;
    QuietGLib& operator=(const QuietGLib&) = delete;

private:
    static void ignore(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}
    static constexpr std::array<const char*, 3> kDomains = {"libsecret", "GLib-GIO", "GLib"};
    static constexpr auto kQuietLevels =
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                    G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
    std::array<guint, kDomains.size()> handlers_{};
};

// libsecret registers GObject types and keeps a shared service proxy; it must
// stay loaded when the host unloads this plug-in, or a later load would find
// types whose code is gone.
void keepLibsecretLoaded() {
    static const bool pinned = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&secret_service_get_sync), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return true;
    }();
    (void)pinned;
}

// Whether a session bus is there to ask, without letting GLib autolaunch one
// (which would start a bus daemon that outlives the call).
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || !*runtimeDir) return false;
    struct stat st {};
    std::string socket = std::string(runtimeDir) + "/bus";
    return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The shared Secret Service proxy, or null when the store cannot be reached.
GObjectPtr<SecretService> connect(GCancellable* cancellable) {
    if (!sessionBusConfigured()) return nullptr;
    GError* rawError = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &rawError));
    ErrorPtr error(rawError);
    if (!bus) return nullptr;
    // A bus that goes away must not end the host, which is GDBus's default.
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    keepLibsecretLoaded();
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &rawError));
    error.reset(rawError);
    if (service &&
        g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get())))) {
        // The shared proxy outlived its bus (the service restarted): start afresh.
        service.reset();
        secret_service_disconnect();
        rawError = nullptr;
        service.reset(secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &rawError));
        error.reset(rawError);
    }
    return service;
}

AttributesPtr entryAttributes() {
    AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>(kEntryAttribute),
                        const_cast<char*>(kEntryName));
    return attributes;
}

struct ItemListFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemListFree>;

// The plug-in's entries: the first one unlocked and with its secret, or all of them.
ItemsPtr searchEntries(SecretService* service, GHashTable* attributes, SecretSearchFlags flags,
                       GCancellable* cancellable, ErrorPtr& error) {
    GError* rawError = nullptr;
    ItemsPtr items(
        secret_service_search_sync(service, schema(), attributes, flags, cancellable, &rawError));
    error.reset(rawError);
    return items;
}

// The proxy attribute of an entry; null when it has none.
std::unique_ptr<char, decltype(&g_free)> proxyAttribute(SecretItem* item) {
    AttributesPtr attributes(secret_item_get_attributes(item));
    const auto* value = static_cast<const char*>(
        attributes ? g_hash_table_lookup(attributes.get(), kProxyAttribute) : nullptr);
    return {value ? g_strdup(value) : nullptr, &g_free};
}

// One bounded, quiet request to the store.
struct Request {
    QuietGLib quiet;
    Deadline deadline{requestLimit()};
    GObjectPtr<SecretService> service = connect(deadline.cancellable());
    AttributesPtr attributes = entryAttributes();
};

}  // namespace

ReadResult read(std::string& text, std::string& proxy) {
    text.clear();
    proxy.clear();
    // Without a bus there is nothing to ask, so the request (and its timer
    // thread) is not even set up.
    if (!sessionBusConfigured()) return Unreachable;
    try {
        Request request;
        if (!request.service) return Unreachable;
        ErrorPtr error;
        ItemsPtr items = searchEntries(
            request.service.get(), request.attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            request.deadline.cancellable(), error);
        if (error) return Unreachable;
        if (!items) return Missing;
        auto* item = static_cast<SecretItem*>(items->data);
        ValuePtr value(secret_item_get_secret(item));
        if (!value) return secret_item_get_locked(item) ? Unreachable : Missing;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        if (!bytes || length == 0) return Missing;
        text.assign(bytes, length);
        if (auto recorded = proxyAttribute(item)) proxy = recorded.get();
        return Found;
    } catch (const std::system_error&) {  // no timer thread: do not risk an unbounded wait
        return Unreachable;
    }
}

namespace {

// Removes every entry but the one saved for `kept`, so that no older entry
// (one for another proxy, or without the proxy attribute) is found instead.
bool removeOtherEntries(Request& request, const std::string& kept) {
    ErrorPtr error;
    ItemsPtr items = searchEntries(request.service.get(), request.attributes.get(),
                                   SECRET_SEARCH_ALL, request.deadline.cancellable(), error);
    if (error) return false;
    for (GList* at = items.get(); at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        auto recorded = proxyAttribute(item);
        if (recorded && kept == recorded.get()) continue;
        GError* rawError = nullptr;
        secret_item_delete_sync(item, request.deadline.cancellable(), &rawError);
        error.reset(rawError);
        if (error) return false;
    }
    return true;
}

}  // namespace

bool save(std::string_view text, std::string_view proxy) {
    try {
        Request request;
        if (!request.service) return false;
        GError* rawError = nullptr;
        if (text.empty()) {
            // FALSE without an error only means there was nothing to remove.
            secret_service_clear_sync(request.service.get(), schema(), request.attributes.get(),
                                      request.deadline.cancellable(), &rawError);
            ErrorPtr error(rawError);
            return !error;
        }
        const std::string proxyText(proxy);
        AttributesPtr attributes = entryAttributes();
        g_hash_table_insert(attributes.get(), const_cast<char*>(kProxyAttribute),
                            const_cast<char*>(proxyText.c_str()));
        ValuePtr value(
            secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
        gboolean stored = secret_service_store_sync(
            request.service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
            kEntryLabel, value.get(), request.deadline.cancellable(), &rawError);
        ErrorPtr error(rawError);
        return stored && !error && removeOtherEntries(request, proxyText);
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace credentialstore
