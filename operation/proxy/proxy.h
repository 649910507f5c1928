// The executor's proxy steps and the saved proxy defaults they read and
// write (proxy.cpp).  Each step returns a host code, 0 to go on, and throws
// std::bad_alloc when memory runs out (the executor makes that NOMEM).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "operation/proxy/proxy_discovery.h"
#include "operation/request.h"

// Chooses the proxy; `proxy` receives the text that was set.  Discovery
// runs under `watch`, whose clock it starts; a discovery that failed
// without a host code leaves its reason in `failure` and sets no proxy.
int proxyStep(const Request& request, CURL* curl, uint32_t prefsState, TransferWatch& watch,
              std::string& proxy, DiscoveryFailure& failure);
// Chooses the proxy credentials for the chosen `proxy`; `proxyUserPwd`
// receives them.
int proxyCredentialsStep(const Request& request, CURL* curl, uint32_t prefsState,
                         const std::string& proxy, std::string& proxyUserPwd);
// With /S on the main thread, saves the call's proxy and proxy credentials
// as the defaults, whole or not at all.  Runs once every other step has
// succeeded, so a call that fails saves nothing.
int saveProxyDefaultsStep(const Request& request, const std::string& proxy,
                          const std::string& proxyUserPwd);
// After a failed transfer, writes into `text` (CURL_ERROR_SIZE bytes)
// libcurl's own text saying that the connection it could not make was the
// one to the call's proxy, and returns true; libcurl 7.88 names the host and
// port ("Failed to connect to 127.0.0.1 port 1 after 0 ms: ...") but not that
// they are the proxy's.  False, with `text` untouched, for any other failure.
bool explainProxyFailure(const std::string& proxy, CURLcode result, const char* libcurlText,
                         char* text);
