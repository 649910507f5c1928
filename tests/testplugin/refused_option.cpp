// Linked with --wrap=curl_easy_setopt: libcurl refuses a few options the way
// another build of it could, and sets every other one as usual.
//   CURLOPT_BUFFERSIZE               CURLE_NOT_BUILT_IN        (every call)
//   CURLOPT_SUPPRESS_CONNECT_HEADERS CURLE_UNKNOWN_OPTION      (every call)
//   CURLOPT_HTTPAUTH                 CURLE_BAD_FUNCTION_ARGUMENT (/PASS)
//   CURLOPT_CUSTOMREQUEST            CURLE_OUT_OF_MEMORY       (/METH)
#include <curl/curl.h>

#include <cstdarg>

extern "C" CURLcode __real_curl_easy_setopt(CURL* curl, CURLoption option, ...);

namespace {

CURLcode refusal(CURLoption option) {
    switch (option) {
    case CURLOPT_BUFFERSIZE: return CURLE_NOT_BUILT_IN;
    case CURLOPT_SUPPRESS_CONNECT_HEADERS: return CURLE_UNKNOWN_OPTION;
    case CURLOPT_HTTPAUTH: return CURLE_BAD_FUNCTION_ARGUMENT;
    case CURLOPT_CUSTOMREQUEST: return CURLE_OUT_OF_MEMORY;
    default: return CURLE_OK;
    }
}

}  // namespace

// The value is passed on as the type its option's number range says it has;
// function pointers travel as data pointers, as they do on the platforms built for.
extern "C" CURLcode __wrap_curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    if (CURLcode refused = refusal(option)) return refused;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = __real_curl_easy_setopt(curl, option, va_arg(args, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = __real_curl_easy_setopt(curl, option, va_arg(args, curl_off_t));
    else
        result = __real_curl_easy_setopt(curl, option, va_arg(args, void*));
    va_end(args);
    return result;
}
