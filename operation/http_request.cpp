// Header lines and the method as the caller gives them.  libcurl sends
// the header list with every request of a transfer, redirects included,
// but leaves out Authorization and Cookie lines once a redirect has led to
// another host, port or scheme than the URL's; Proxy-Authorization, which
// it would not leave out, is sent to a proxy alone.
#include "operation/http_request.h"

#include "operation/curl_options.h"
#include "operation/proxy/proxy_url.h"
#include "operation/text.h"

namespace {

bool isProxyLine(std::string_view line) {
    constexpr std::string_view kName = "proxy-authorization";
    return startsWithNoCase(line, kName) && line.size() > kName.size() &&
           (line[kName.size()] == ':' || line[kName.size()] == ';');
}

int append(HeaderList& list, const char* line) {
    curl_slist* head = curl_slist_append(list.get(), line);
    if (head == nullptr) return NOMEM;
    if (!list) list.reset(head);
    return 0;
}

int setList(CURL* curl, CURLoption option, const HeaderList& list) {
    if (!list) return 0;
    return setOption(curl, option, list.get());
}

}  // namespace

// A URL parses as a proxy text does, with the scheme libcurl would guess.
bool isHttpUrl(const std::string& url) {
    CurlUrl parsed = parsedProxy(url);
    if (!parsed) return true;
    CurlText scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    if (!scheme) return true;
    const std::string_view name(scheme.get());
    return name == "http" || name == "https";
}

int requestHeadersStep(const Request& request, CURL* curl, bool expectContinue,
                       RequestHeaders& headers) {
    // libcurl takes the first line of a name that it looks for itself.
    if (expectContinue) {
        if (int code = append(headers.server, "Expect: 100-continue")) return code;
    }
    for (const std::string& line : request.headerLines) {
        HeaderList& list = isProxyLine(line) ? headers.proxy : headers.server;
        if (int code = append(list, line.c_str())) return code;
    }
    if (int code = setList(curl, CURLOPT_HTTPHEADER, headers.server)) return code;
    if (!headers.proxy) return 0;
    if (int code = setOption(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)))
        return code;
    return setList(curl, CURLOPT_PROXYHEADER, headers.proxy);
}

int methodStep(const Request& request, CURL* curl) {
    if (!request.method) return 0;
    if (!isHttpUrl(request.url)) return kMethodNotHttpError;
    if (!request.headersOnly())
        return setOption(curl, CURLOPT_CUSTOMREQUEST, request.method->c_str());
    if (request.sendsBody()) return kHeadWithBodyError;
    return setOption(curl, CURLOPT_NOBODY, 1L);
}
