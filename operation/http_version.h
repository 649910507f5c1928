// Which HTTP version a call offers (http_version.cpp).  A call that sends a
// body offers HTTP/1.1 alone, since libcurl 7.88 can spin without end when
// it must send a large body a second time over HTTP/2; a TLS server that
// then agrees on no protocol (one that speaks HTTP/2 only) is asked again,
// offering HTTP/2 as well, before any byte of the request has gone out.
#pragma once

#include <curl/curl.h>

#include <string_view>

struct HttpVersionChoice {
    CURL* curl = nullptr;
    bool http11Only = false;  // the call offers HTTP/1.1 alone
    bool noProtocol = false;  // a TLS server agreed on no protocol, and the request was held back
};

bool isHttpsUrl(std::string_view url);

// Sets the version the call offers and, for a body, the check that holds a
// request back from a TLS server that agreed on no protocol.  A host code.
int httpVersionStep(CURL* curl, bool sendsBody, HttpVersionChoice& choice);

// After a transfer that ended with `result`: true, with the call set to
// offer HTTP/2 as well, when it ended because the check held its request
// back; the caller then performs it again.
bool offerHttp2Instead(HttpVersionChoice& choice, CURLcode result);
