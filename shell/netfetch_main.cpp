// The plug-in's shell: start-up, the host's messages and the registration of
// the one operation.  It owns when the operation's lasting state is set up
// and let go: libcurl's global state with the cache that calls share
// (operation/shared/transfer_cache.h), the saved settings
// (operation/proxy/preferences.h) and the saved credentials.
#include <curl/curl.h>

#include <new>

#include "operation/params.h"
#include "operation/proxy/preferences.h"
#include "operation/proxy/proxy_discovery.h"
#include "operation/proxy/saved_credentials.h"
#include "operation/shared/transfer_cache.h"
#include "xopsupport/xop_support.h"

namespace {

// The execute function the host calls; no exception may reach the host.
int32_t executeNetFetch(void* params) noexcept {
    try {
        return ExecuteNetFetch(static_cast<netFetchRuntimeParams*>(params));
    } catch (...) {
        return NOMEM;  // the executor's own paths throw nothing but bad_alloc
    }
}

}  // namespace

int RegisterNetFetch() {
    return RegisterOperation(kNetFetchTemplate, kNetFetchNumVars, kNetFetchStrVars,
                             sizeof(netFetchRuntimeParams), executeNetFetch, kNetFetchOptions);
}

extern "C" void XOPEntry() {
    intptr_t result = 0;
    try {
        switch (GetXOPMessage()) {
        case XOP_MSG_NEW_EXPERIMENT:
            result = setUpCurlGlobalState();
            preferences::load();
            savedcredentials::forget();  // read afresh for the new experiment
            break;
        case XOP_MSG_CLEANUP:
            releaseCurlGlobalState();
            releaseProxyDiscovery();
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
        setUpCurlGlobalState();
        preferences::start();
        if (const int err = RegisterNetFetch()) {
            // A plug-in that failed to load gets no message 12: leave nothing behind.
            preferences::discard();
            releaseCurlGlobalState();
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
