// The plug-in's shell: start-up, the host's messages and the registration of
// the one operation.  Besides the saved settings (preferences.h), its state is whether
// libcurl's global state is set up, so that set-up and clean-up stay paired
// however the host orders its messages, and the cache that calls share
// (transfer_cache.h), which lives within that state.
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <new>

#include "operation/executor.h"
#include "operation/params.h"
#include "operation/proxy/preferences.h"
#include "operation/proxy/saved_credentials.h"
#include "operation/shared/curl_global.h"
#include "operation/shared/transfer_cache.h"
#include "xopsupport/xop_support.h"

namespace {

// Messages come on the main thread, but a call on any thread may set the
// state up again after message 12 (ensureCurlGlobalState).
std::mutex curlStateMutex;
std::atomic<bool> curlReady{false};

// Returns curl_global_init's code, or 0 when the state is set up already.
int setUpCurl() {
    if (curlReady) return 0;
    std::lock_guard lock(curlStateMutex);
    if (curlReady) return 0;
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    curlReady = code == CURLE_OK;
    if (curlReady) enableTransferCache();
    return code;
}

void cleanUpCurl() {
    std::lock_guard lock(curlStateMutex);
    if (!curlReady) return;
    releaseTransferCache();
    curl_global_cleanup();
    curlReady = false;
}

// The execute function the host calls; no exception may reach the host.
int32_t executeNetFetch(void* params) noexcept {
    try {
        return ExecuteNetFetch(static_cast<netFetchRuntimeParams*>(params));
    } catch (...) {
        return NOMEM;  // the executor's own paths throw nothing but bad_alloc
    }
}

}  // namespace

int ensureCurlGlobalState() { return setUpCurl(); }

int RegisterNetFetch() {
    return RegisterOperation(kNetFetchTemplate, kNetFetchNumVars, kNetFetchStrVars,
                             sizeof(netFetchRuntimeParams), executeNetFetch, kNetFetchOptions);
}

extern "C" void XOPEntry() {
    intptr_t result = 0;
    try {
        switch (GetXOPMessage()) {
        case XOP_MSG_NEW_EXPERIMENT:
            result = setUpCurl();
            preferences::load();
            savedcredentials::forget();  // read afresh for the new experiment
            break;
        case XOP_MSG_CLEANUP:
            cleanUpCurl();
            preferences::save();
            savedcredentials::forget();  // wiped from memory
            break;
        default: break;
        }
    } catch (...) {
        result = NOMEM;
    }
    SetXOPResult(result);
}

// libcurl's global state is set up here, on the main thread, before the
// registration lets any thread reach curl_easy_init, which would otherwise
// set it up unguarded.  A failure here is not fatal: message 1 tries again,
// and curl_easy_init reports what is wrong on the call that needs it.
extern "C" XOP_EXPORT int XOPMain(XopRecord* record) {
    try {
        if (!XOPInit(record)) {
            SetXOPResult(kOldServicesError);
            return 1;
        }
        SetXOPEntry(XOPEntry);
        setUpCurl();
        preferences::start();
        if (const int err = RegisterNetFetch()) {
            // A plug-in that failed to load gets no message 12: leave nothing behind.
            preferences::discard();
            cleanUpCurl();
            SetXOPResult(err);
            return 1;
        }
        SetXOPResult(0);
        return 0;
    } catch (...) {
        SetXOPResult(NOMEM);
        return 1;
    }
}
