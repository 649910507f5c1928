// A proxy text as libcurl parses a proxy: its parts, and which proxy it
// names, so that saved credentials go to the proxy they were saved for.
#pragma once

#include <string>
#include <string_view>

#include "operation/curl_url.h"

// The proxy text parsed as libcurl parses a proxy, or null when it cannot
// be.  Throws std::bad_alloc when libcurl runs out of memory.
inline CurlUrl parsedProxy(const std::string& proxy) {
    return parsedUrl(proxy, CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
}

// Which proxy a text names (its bytes before any NUL), as
// "scheme://host:port" in lower case: without a scheme libcurl takes http,
// and without a port 1080 (443 for https).  Empty for an empty text or one
// libcurl cannot parse, which names none.
std::string proxyIdentity(std::string_view text);
// The far end of a connection to that proxy as libcurl's texts name it:
// "host port N", the host in lower case and without the brackets of an
// IPv6 address.  Empty when the text names no proxy.
std::string proxyEndpoint(std::string_view text);
// The port of the proxy a text names, as proxyIdentity gives it; 0 for none.
long proxyPort(std::string_view text);
