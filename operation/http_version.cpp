// libcurl offers the protocols by ALPN in the TLS handshake and lets the
// server pick; offering HTTP/1.1 alone, a server that picks nothing either
// speaks HTTP/1.1 without ALPN or speaks HTTP/2 alone (nghttpd, which then
// answers the request with an empty reply).  libcurl's pre-request callback
// runs once the connection is up and before the request is sent, so it can
// look at what the handshake agreed and hold the request back; the call
// then runs again offering HTTP/2 too, where a server of either kind takes
// the body (the first kind keeps HTTP/1.1, since it picks nothing again).
// Only libcurl's OpenSSL tells what ALPN agreed; with another TLS library
// the check holds nothing back.
#include "operation/http_version.h"

#include <cctype>

#ifdef NETFETCH_OPENSSL_CA_STORE  // the build links the OpenSSL libcurl uses
#include <openssl/ssl.h>
#endif

#include "operation/curl_options.h"
#include "operation/text.h"

namespace {

// Whether the TLS connection of the request about to go out agreed on no
// protocol; false where that cannot be told.
bool agreedOnNoProtocol(CURL* curl) {
#ifdef NETFETCH_OPENSSL_CA_STORE
    const char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr ||
        !isHttpsUrl(url))
        return false;
    curl_tlssessioninfo* session = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || session == nullptr ||
        session->backend != CURLSSLBACKEND_OPENSSL || session->internals == nullptr)
        return false;
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(static_cast<SSL*>(session->internals), &protocol, &length);
    return length == 0;
#else
    (void)curl;
    return false;
#endif
}

int holdBackWithoutProtocol(void* data, char*, char*, int, int) noexcept {
    auto* choice = static_cast<HttpVersionChoice*>(data);
    if (!agreedOnNoProtocol(choice->curl)) return CURL_PREREQFUNC_OK;
    choice->noProtocol = true;
    return CURL_PREREQFUNC_ABORT;
}

}  // namespace

bool isHttpsUrl(std::string_view url) { return startsWithNoCase(url, "https:"); }

int httpVersionStep(CURL* curl, bool sendsBody, HttpVersionChoice& choice) {
    choice.curl = curl;
    if (!sendsBody) return 0;
    choice.http11Only = true;
    if (int code = setOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)))
        return code;
    if (int code = setOption(curl, CURLOPT_PREREQFUNCTION, holdBackWithoutProtocol)) return code;
    return setOption(curl, CURLOPT_PREREQDATA, &choice);
}

bool offerHttp2Instead(HttpVersionChoice& choice, CURLcode result) {
    if (result != CURLE_ABORTED_BY_CALLBACK || !choice.noProtocol || !choice.http11Only)
        return false;
    choice.http11Only = false;
    choice.noProtocol = false;
    curl_easy_setopt(choice.curl, CURLOPT_PREREQFUNCTION,
                     static_cast<curl_prereq_callback>(nullptr));
    return curl_easy_setopt(choice.curl, CURLOPT_HTTP_VERSION,
                            static_cast<long>(CURL_HTTP_VERSION_2TLS)) == CURLE_OK;
}
