// The parts of an HTTP request that the caller writes (http_request.cpp):
// the /HDR header lines and the /METH method.  Steps return a host code,
// 0 to go on.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "operation/request.h"

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The lists libcurl sends from; they outlive the handle's transfer.
struct RequestHeaders {
    HeaderList server;  // with the request, to the server (and a proxy that forwards it)
    HeaderList proxy;   // to a proxy alone: with a forwarded request, or with its CONNECT
};

// Whether libcurl reads the URL as HTTP or HTTPS (a URL without a scheme
// as libcurl guesses one).  True for a URL libcurl cannot parse: the
// transfer then fails with libcurl's own text.  Throws std::bad_alloc.
bool isHttpUrl(const std::string& url);

// Sets the /HDR lines, with "Expect: 100-continue" ahead of them when the
// body must wait for a proxy's go-ahead.  Proxy-Authorization is for a
// proxy: it goes in the proxy's list, which no server ever receives.
int requestHeadersStep(const Request& request, CURL* curl, bool expectContinue,
                       RequestHeaders& headers);

// /METH: HEAD asks for the headers alone; any other method replaces the
// one libcurl would send (GET, POST for a body, PUT for an upload).
int methodStep(const Request& request, CURL* curl);
