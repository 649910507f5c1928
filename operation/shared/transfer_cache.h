// What calls keep between them, so that many small calls cost little: the
// trusted CA certificates, parsed once, and libcurl's caches of
// connections, TLS sessions and host names, shared by the calls of every
// thread.  Each call still makes its own fresh handle, so nothing of one
// call's configuration reaches the next; libcurl alone decides which
// connection a call may reuse, and verifies every new one as it would
// without the cache.
//
// The cache lives within libcurl's global state, which the shell sets up
// at start-up and on message 1 and releases on message 12: the cache is
// enabled when that state is set up and released before that state goes.
// The cache is made on the first call after that.  A call leases it from
// the creation of its handle until after the handle's clean-up; a released
// cache goes, its idle connections closed, when its last lease ends.
#pragma once

#include <curl/curl.h>

struct TransferCache;

// Sets libcurl's global state up if nothing holds it, as after message 12;
// the next release lets it go.  Called also before each call's
// curl_easy_init, which would otherwise set it up itself where no clean-up
// ever releases it.  Returns curl_global_init's code, 0 when it was set up
// already.  Safe to call from any thread.
int setUpCurlGlobalState();
// Releases the cache, then libcurl's global state; nothing when not set up.
void releaseCurlGlobalState();

// One call's hold on the cache.  Empty when no cache could be made, or
// while it is not enabled: the call then runs as if there were none.
class CacheLease {
public:
    CacheLease() = default;
    ~CacheLease();
    CacheLease(const CacheLease&) = delete;
    CacheLease& operator=(const CacheLease&) = delete;

    // Takes the lease and points the handle at the cache.  Only running out
    // of memory fails (CURLE_OUT_OF_MEMORY); the handle is usable either way.
    CURLcode attach(CURL* curl);
    // The connections the cache keeps, as set on the handle; 0 without a
    // cache.  A transfer loop of its own hands it to its multi handle.
    long maxConnections() const { return connections_; }
    // Whether the handle verifies TLS peers against the cache's store of
    // trusted certificates.  Without it, libcurl must load them itself
    // (trusted_certificates.h).
    bool sharesCaStore() const { return sharesCaStore_; }

private:
    TransferCache* cache_ = nullptr;
    long connections_ = 0;
    bool sharesCaStore_ = false;
};
