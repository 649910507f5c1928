/*
 * Reduces a proxy text to one comparable form, which the endpoint text and the port number are
 * then cut from, so all three agree on defaults and on what names no proxy.
 */
#include "operation/proxy/proxy_url.h"

#include <cstdlib>
#include <new>

#include "operation/text.h"

std::string proxyIdentity(std::string_view text) {
    std::string proxy(text.substr(0, text.find('\0')));
    if (proxy.empty()) return {};
    // Added before parsing because libcurl's scheme guessing goes by host name: "ftp.corp:3128"
    // would otherwise become ftp.
    if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
    CurlUrl url = parsedProxy(proxy);
    if (!url) return {};
    CurlText scheme = urlPart(url.get(), CURLUPART_SCHEME);
    CurlText host = urlPart(url.get(), CURLUPART_HOST);
    CurlText port = urlPart(url.get(), CURLUPART_PORT);
    if (!scheme || !host) return {};
    const std::string schemeText = lowerCase(scheme.get());
    const std::string portText = port ? port.get() : schemeText == "https" ? "443" : "1080";
    return schemeText + "://" + lowerCase(host.get()) + ":" + portText;
}

std::string proxyEndpoint(std::string_view text) {
    const std::string identity = proxyIdentity(text);
    const size_t host = identity.find("://");
    const size_t colon = identity.rfind(':');
    if (host == std::string::npos || colon <= host + 3) return {};
    std::string name = identity.substr(host + 3, colon - host - 3);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return name + " port " + identity.substr(colon + 1);
}

long proxyPort(std::string_view text) {
    const std::string identity = proxyIdentity(text);
    if (identity.empty()) return 0;
    return std::strtol(identity.c_str() + identity.rfind(':') + 1, nullptr, 10);
}
