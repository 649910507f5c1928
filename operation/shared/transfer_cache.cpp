// The cache kept between calls (see transfer_cache.h).  One mutex guards
// which cache is current and its count of leases; libcurl's shared caches
// have a mutex each, taken through the share's lock functions; the CA
// store is loaded once under its own mutex and only read after that.
//
// Connections are not in the share: libcurl 7.88 does not support sharing
// them between threads that run transfers at once (calls on many threads
// crashed inside libcurl now and then).  Each multi handle keeps its own,
// and a multi handle serves one call at a time, so a call that borrows an
// idle one reuses the connections its earlier calls left there.
#include "operation/shared/transfer_cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#ifdef NETFETCH_OPENSSL_CA_STORE
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "operation/shared/trusted_certificates.h"
#else
using X509_STORE = void;
#endif

struct TransferCache {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::mutex caMutex;
    // Null until the first TLS connection needs it; loading is retried
    // until it succeeds.
    X509_STORE* caStore = nullptr;
    // Guarded by the registry's mutex.
    int leases = 0;
    int mostLeases = 0;
    bool released = false;
    std::vector<CURL*> idleHandles;  // reset, in no multi handle
    std::vector<CURLM*> idleMultis;  // none has an easy handle
};

namespace {

// Each multi handle keeps up to this many connections, fewer where more
// calls have run at once, so that all of them together keep no more than
// the upper bound: there is never more than one multi handle per call.
constexpr long kConnectionsPerHandle = 16;
constexpr long kMostConnections = 256;

std::mutex registryMutex;
TransferCache* current = nullptr;
bool enabled = false;

// Called by libcurl: nothing may throw out of them.
void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* cache) noexcept {
    static_cast<TransferCache*>(cache)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* cache) noexcept {
    static_cast<TransferCache*>(cache)->locks[data].unlock();
}

// A kind of data that this libcurl was built unable to share stays each
// call's own; the other kinds are shared all the same.
bool shares(CURLSH* share, curl_lock_data data) {
    const CURLSHcode code = curl_share_setopt(share, CURLSHOPT_SHARE, data);
    return code == CURLSHE_OK || code == CURLSHE_NOT_BUILT_IN;
}

CURLSH* makeShare(TransferCache& cache) {
    CURLSH* share = curl_share_init();
    if (share == nullptr) return nullptr;
    const bool ready = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShared) == CURLSHE_OK &&
                       curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShared) == CURLSHE_OK &&
                       curl_share_setopt(share, CURLSHOPT_USERDATA, &cache) == CURLSHE_OK &&
                       shares(share, CURL_LOCK_DATA_SSL_SESSION) &&
                       shares(share, CURL_LOCK_DATA_DNS);
    if (ready) return share;
    curl_share_cleanup(share);
    return nullptr;
}

// Null when memory is short; the next call tries again.
TransferCache* makeCache() {
    auto* cache = new (std::nothrow) TransferCache;
    if (cache == nullptr) return nullptr;
    cache->share = makeShare(*cache);
    if (cache->share != nullptr) return cache;
    delete cache;
    return nullptr;
}

// Closes the idle connections, which the idle multi handles hold.  No
// handle uses the share any more: the last lease ended after its handle's
// clean-up.
void destroy(TransferCache* cache) {
    for (CURL* curl : cache->idleHandles) cleanUpEasyHandle(curl);
    for (CURLM* multi : cache->idleMultis) cleanUpMultiHandle(multi);
    curl_share_cleanup(cache->share);
#ifdef NETFETCH_OPENSSL_CA_STORE
    X509_STORE_free(cache->caStore);
#endif
    delete cache;
}

// The last of the idle ones, or null; under the registry's mutex.
template <class Handle>
Handle* takeLast(std::vector<Handle*>& idle) {
    if (idle.empty()) return nullptr;
    Handle* handle = idle.back();
    idle.pop_back();
    return handle;
}

// Keeps the handle if it can; false when memory ran out.
template <class Handle>
bool keep(std::vector<Handle*>& idle, Handle* handle) {
    try {
        idle.push_back(handle);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A call's one visit to the registry on its way in: the lease, the bound
// on connections, and an idle handle of each kind where there is one.
TransferCache* acquire(long& connections, CURL*& idleHandle, CURLM*& idleMulti) {
    std::lock_guard<std::mutex> guard(registryMutex);
    if (current == nullptr && enabled) current = makeCache();
    if (current == nullptr) return nullptr;
    current->mostLeases = std::max(current->mostLeases, ++current->leases);
    connections = std::clamp(kMostConnections / current->mostLeases, 1L, kConnectionsPerHandle);
    idleHandle = takeLast(current->idleHandles);
    idleMulti = takeLast(current->idleMultis);
    return current;
}

#ifdef NETFETCH_OPENSSL_CA_STORE

// The store is handed to libcurl's OpenSSL, which must be the one this
// module was built against.
bool backendTakesOurStore() {
    static const bool takes = [] {
        const char* backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
        const std::string ours = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
        return backend != nullptr && std::string(backend).starts_with(ours);
    }();
    return takes;
}

X509_STORE* loadedCaStore(TransferCache& cache, CURL* curl) {
    std::lock_guard<std::mutex> guard(cache.caMutex);
    if (cache.caStore == nullptr) cache.caStore = loadTrustedCertificates(curl);
    return cache.caStore;
}

// libcurl's own sources, as a fresh handle has them.
CURLcode stopUsingCaStore(CURL* curl) {
    char* file = nullptr;
    char* folder = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr)) return result;
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_CAINFO, file)) return result;
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_CAPATH, folder)) return result;
    return letLibcurlLoadTrustedCertificates(curl);
}

#endif

void enableTransferCache() {
    std::lock_guard<std::mutex> guard(registryMutex);
    enabled = true;
}

void releaseTransferCache() {
    TransferCache* gone = nullptr;
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        enabled = false;
        if (current == nullptr) return;
        current->released = true;
        if (current->leases == 0) gone = current;
        current = nullptr;
    }
    if (gone != nullptr) destroy(gone);
}

// Messages come on the main thread, but a call on any thread may set the
// state up again after message 12.
std::mutex curlStateMutex;
std::atomic<bool> curlReady{false};

}  // namespace

int setUpCurlGlobalState() {
    if (curlReady) return 0;
    std::lock_guard lock(curlStateMutex);
    if (curlReady) return 0;
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    curlReady = code == CURLE_OK;
    if (curlReady) enableTransferCache();
    return code;
}

void releaseCurlGlobalState() {
    std::lock_guard lock(curlStateMutex);
    if (!curlReady) return;
    releaseTransferCache();
    curl_global_cleanup();
    curlReady = false;
}

CacheLease::~CacheLease() { end(nullptr); }

// The call's one visit on its way out: the multi handle, and the easy
// handle when kept, go back to the cache, even one released meanwhile (the
// last lease's destroy() cleans them up with the others); without a cache,
// or with no room left, they are cleaned up.
void CacheLease::end(CURL* kept) {
    CURL* unkeptHandle = kept;
    CURLM* unkeptMulti = multi_;
    TransferCache* gone = nullptr;
    if (cache_ != nullptr) {
        std::lock_guard<std::mutex> guard(registryMutex);
        if (kept != nullptr && keep(cache_->idleHandles, kept)) unkeptHandle = nullptr;
        if (multi_ != nullptr && keep(cache_->idleMultis, multi_)) unkeptMulti = nullptr;
        if (--cache_->leases == 0 && cache_->released) gone = cache_;
    }
    cache_ = nullptr;
    multi_ = nullptr;
    if (unkeptHandle != nullptr) cleanUpEasyHandle(unkeptHandle);
    if (unkeptMulti != nullptr) cleanUpMultiHandle(unkeptMulti);
    if (gone != nullptr) destroy(gone);
}

CURLcode CacheLease::takeHandle(CURL*& curl) {
    long connections = 0;
    curl = nullptr;
    cache_ = acquire(connections, curl, multi_);
    if (curl == nullptr) curl = curl_easy_init();
    if (curl == nullptr) return CURLE_OUT_OF_MEMORY;
    if (cache_ == nullptr) return CURLE_OK;
    connections_ = connections;
    return attach(curl);
}

CURLcode CacheLease::attach(CURL* curl) {
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_SHARE, cache_->share)) return result;
    return shareCaStore(curl);
}

// curl_easy_reset keeps a handle's cookie engine with its cookies, which
// it would send again, and its list of cookie files to read, which it then
// never frees (libcurl 7.88): a null file name throws all of them away.
void CacheLease::giveBack(CURL* curl, bool keepIt) {
    if (curl == nullptr) return;
    if (cache_ == nullptr || !keepIt) return cleanUpEasyHandle(curl);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(curl);
    end(curl);
}

CURLM* CacheLease::multiHandle() {
    if (multi_ == nullptr) multi_ = curl_multi_init();
    // libcurl bounds the connections a multi handle keeps by its own limit.
    if (multi_ != nullptr && connections_ > 0)
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, connections_);
    return multi_;
}

#ifdef NETFETCH_OPENSSL_CA_STORE

// Where libcurl can take the shared store, libcurl is given no source of
// its own: the store takes the place of each connection's (empty) one.
CURLcode CacheLease::shareCaStore(CURL* curl) {
    if (!backendTakesOurStore()) return CURLE_OK;
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this)) return result;
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, installCaStore))
        return result == CURLE_OUT_OF_MEMORY ? result : CURLE_OK;
    sharesCaStore_ = true;
    if (CURLcode result = curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr)) return result;
    return curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
}

// libcurl calls this for every new TLS connection, after it has set up the
// connection's (here empty) store: the shared store takes its place, loaded
// by the first connection that needs it.
CURLcode CacheLease::installCaStore(CURL* curl, void* sslContext, void* data) noexcept {
    auto* lease = static_cast<CacheLease*>(data);
    X509_STORE* store = loadedCaStore(*lease->cache_, curl);
    if (store == nullptr) {
        lease->caStoreMissing_ = true;
        return CURLE_SSL_CACERT_BADFILE;
    }
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
    return CURLE_OK;
}

bool CacheLease::retryWithoutSharedCaStore(CURL* curl) {
    if (!caStoreMissing_) return false;
    caStoreMissing_ = false;
    sharesCaStore_ = false;
    return stopUsingCaStore(curl) == CURLE_OK;
}

#else

CURLcode CacheLease::shareCaStore(CURL*) { return CURLE_OK; }

CURLcode CacheLease::installCaStore(CURL*, void*, void*) noexcept { return CURLE_OK; }

bool CacheLease::retryWithoutSharedCaStore(CURL*) { return false; }

#endif

namespace {

std::mutex oneAtATime;  // for the handle clean-ups

}  // namespace

void cleanUpEasyHandle(CURL* curl) {
    std::lock_guard lock(oneAtATime);
    curl_easy_cleanup(curl);
}

void cleanUpMultiHandle(CURLM* multi) {
    std::lock_guard lock(oneAtATime);
    curl_multi_cleanup(multi);
}
