// libcurl's URL parser behind owning handles: one parsed URL and the parts
// read from it, freed however the caller leaves.  Running out of memory
// inside libcurl throws std::bad_alloc, as elsewhere in the operation.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <new>
#include <string>

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

// The text parsed with curl_url_set's `flags`, or null when libcurl cannot
// parse it.
inline CurlUrl parsedUrl(const std::string& text, unsigned int flags) {
    CurlUrl url(curl_url());
    if (!url) throw std::bad_alloc();
    const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags);
    if (parsed == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    return parsed == CURLUE_OK ? std::move(url) : nullptr;
}

// One part of a parsed URL as written (still percent-encoded), or null when
// the URL has none.
inline CurlText urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    const CURLUcode code = curl_url_get(url, part, &text, 0);
    if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
    return CurlText(code == CURLUE_OK ? text : nullptr);
}

// The same as a string, empty when the URL has none.
inline std::string urlPartText(CURLU* url, CURLUPart part) {
    const CurlText text = urlPart(url, part);
    return text ? std::string(text.get()) : std::string();
}
