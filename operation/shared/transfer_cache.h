// What calls keep between them, so that many small calls cost little: the
// trusted CA certificates, parsed once when the first TLS connection needs
// them, libcurl's caches of TLS sessions and host names, shared by the
// calls of every thread, and idle easy and multi handles, which a call
// borrows, the multi handles with the connections their calls left open.
// A handle comes back reset (curl_easy_reset) and without cookies, so
// nothing of one call's configuration reaches the next; libcurl alone
// decides which connection a call may reuse, and verifies every new one as
// it would without the cache.
//
// The cache lives within libcurl's global state, which the shell sets up
// at start-up and on message 1 and releases on message 12: the cache is
// enabled when that state is set up and released before that state goes.
// The cache is made on the first call after that.  A call leases it from
// taking its handle until after giving it back; a released cache goes, its
// idle connections and handles closed, when its last lease ends.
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

    // Takes the lease and gives the call its easy handle in `curl`, pointed
    // at the cache: an idle one the cache keeps, else a new one.  Only
    // running out of memory fails (CURLE_OUT_OF_MEMORY); `curl` is null when
    // no handle could be had, and usable otherwise.
    CURLcode takeHandle(CURL*& curl);
    // The call is done with its handle: the cache keeps it, reset to a fresh
    // handle's configuration with no cookies, for a later call where `keep`
    // holds and there is a cache, and the lease ends with it; otherwise the
    // handle is cleaned up, and the lease ends with the lease itself.
    void giveBack(CURL* curl, bool keep);
    // The multi handle this call's transfers run in, which keeps their
    // connections for later calls: an idle one of the cache's, taken with
    // the lease, else a new one; kept by the lease until it ends and then
    // given back (without a cache, cleaned up).  Null when memory is short.
    CURLM* multiHandle();
    // Whether the handle verifies TLS peers against the cache's store of
    // trusted certificates.  Without it, libcurl must load them itself
    // (trusted_certificates.h).
    bool sharesCaStore() const { return sharesCaStore_; }
    // After a transfer: true when it failed because the shared store could
    // not be loaded when its first TLS connection needed it, and the handle
    // has been set to let libcurl load the certificates itself; the caller
    // performs again, and libcurl verifies, or fails with its own text, as
    // without the cache.  False otherwise.
    bool retryWithoutSharedCaStore(CURL* curl);

private:
    void end(CURL* kept);
    CURLcode attach(CURL* curl);
    CURLcode shareCaStore(CURL* curl);
    static CURLcode installCaStore(CURL* curl, void* sslContext, void* lease) noexcept;
    TransferCache* cache_ = nullptr;
    CURLM* multi_ = nullptr;
    long connections_ = 0;
    bool sharesCaStore_ = false;
    bool caStoreMissing_ = false;  // the shared store failed to load for this call
};

// Clean-ups of libcurl handles that touch the process's signal handlers.
// Cleaning up an easy handle (reset, so without CURLOPT_NOSIGNAL), or a
// multi handle, libcurl 7.88 sets SIGPIPE to be ignored and back (a multi
// handle's own handle for closing connections was never told).  Two
// such clean-ups at once on different threads would each save what the
// other set and restore that, leaving the host's handler replaced for good;
// one at a time, each puts back what it found.
void cleanUpEasyHandle(CURL* curl);
void cleanUpMultiHandle(CURLM* multi);
