// Linked with --wrap=curl_easy_init: every call for an easy handle fails, as
// it does when libcurl cannot allocate one.
#include <curl/curl.h>

extern "C" CURL* __wrap_curl_easy_init() { return nullptr; }
