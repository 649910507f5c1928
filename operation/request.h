// One call of the operation as the host's record states it, decoded once at
// the start of the call, before any option is set: the steps read the
// Request, never the record, so the record's layout stays in request.cpp.
#pragma once

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "operation/params.h"

// The /TIME value as libcurl's CURLOPT_TIMEOUT takes it.
// CURLOPT_TIMEOUT refuses seconds whose milliseconds overflow an int.
inline constexpr long kMaxTimeoutSeconds = INT_MAX / 1000;

// Whole seconds toward zero for a value above 0; values beyond what libcurl
// accepts, infinity included, become its largest.  The comparison comes
// before the cast, so no out-of-range conversion happens.
constexpr long timeoutSeconds(double seconds) {
    if (seconds >= static_cast<double>(kMaxTimeoutSeconds)) return kMaxTimeoutSeconds;
    return static_cast<long>(seconds);
}

struct Request {
    // Where the proxy comes from: no /PROX (the saved proxy, if any), the
    // text of /PROX=text, or /PROX alone (discovery for the URL).
    enum class Proxy { Saved, Given, Discovered };
    // Where the received bytes go: a string variable, the /FILE file, or,
    // for an /FTP upload that also names /FILE, nowhere.
    enum class Sink { Memory, File, Nowhere };

    bool urlGiven = false;  // false only in a record the template never makes
    std::string url;
    std::optional<std::string> userPwd;   // /PASS
    std::optional<std::string> postData;  // /POST, bytes and length
    bool form = false;                    // /FORM, from formWave (null: none given)
    waveHndl formWave = nullptr;
    std::optional<std::string> uploadPath;  // /FTP
    Sink sink = Sink::Memory;
    std::string downloadPath;  // /FILE, for Sink::File
    // The destination's name (S_getHttp without), and whether its type is
    // checked: the record names it with its params-set word, and only a
    // variable also marked encountered is checked before the transfer.
    std::optional<std::string> variable;
    bool checkVariable = false;
    Proxy proxy = Proxy::Saved;
    std::string proxyText;                    // for Proxy::Given, up to its first NUL
    std::optional<std::string> proxyUserPwd;  // /PPAS, up to its first NUL
    bool save = false;                        // /S
    long timeLimitSeconds = 0;                // /TIME in whole seconds, 0 for none
    // /HDR: header lines as libcurl takes them ("Name: value"; "Name:"
    // removes a header libcurl would send), each checked to be one line.
    std::vector<std::string> headerLines;
    std::optional<std::string> method;  // /METH, a valid method name

    // A body goes with the request: /POST, /FORM or an upload.
    bool sendsBody() const { return postData || form || uploadPath; }
    // /METH=HEAD: the response's headers alone, no body.
    bool headersOnly() const { return method == "HEAD"; }
};

// Fills `request` from the host's record.  USING_NULL_STRVAR when a string
// the call uses was given as a null handle; throws std::bad_alloc.
int decodeRequest(const netFetchRuntimeParams& p, Request& request);
