// The executor's proxy steps and the saved proxy defaults they read and
// write (proxy.cpp).  Each step returns a host code, 0 to go on.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

#include "operation/request.h"

// Chooses the proxy; `proxy` receives the text that was set.
int proxyStep(const Request& request, CURL* curl, uint32_t prefsState, std::string& proxy);
// Chooses the proxy credentials for the chosen `proxy`; `proxyUserPwd`
// receives them.
int proxyCredentialsStep(const Request& request, CURL* curl, uint32_t prefsState,
                         const std::string& proxy, std::string& proxyUserPwd);
// With /S on the main thread, saves the call's proxy and proxy credentials
// as the defaults, whole or not at all.  Runs once every other step has
// succeeded, so a call that fails saves nothing.
int saveProxyDefaultsStep(const Request& request, const std::string& proxy,
                          const std::string& proxyUserPwd);
