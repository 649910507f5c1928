// Linked with --wrap for what the cache between calls makes and frees (see
// tests/CMakeLists.txt): each load of the trusted certificates
// (loadTrustedCertificates, by its mangled name), each easy handle, share
// and multi handle made and each one freed is reported to the test binary, which
// exports the functions named below, and then done as the plug-in does it.
// A load fails, as for a bundle that cannot be read, while the test binary
// says so.
#include <curl/curl.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "operation/shared/trusted_certificates.h"

extern "C" CURLSH* __real_curl_share_init();
extern "C" CURLSHcode __real_curl_share_cleanup(CURLSH* share);
extern "C" CURL* __real_curl_easy_init();
extern "C" CURLM* __real_curl_multi_init();
extern "C" CURLMcode __real_curl_multi_cleanup(CURLM* multi);

namespace {

// Through void (*)(), which any function pointer may be cast to and from.
template <class Function>
Function exported(const char* name) {
#ifdef _WIN32
    auto any = reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(nullptr), name));
#else
    auto any = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, name));
#endif
    return reinterpret_cast<Function>(any);
}

void report(const char* name) {
    if (auto function = exported<void (*)()>(name)) function();
}

bool asked(const char* name) {
    auto function = exported<int (*)()>(name);
    return function != nullptr && function() != 0;
}

// What was made, reported when there is one.
template <class Handle>
Handle* made(Handle* handle, const char* name) {
    if (handle != nullptr) report(name);
    return handle;
}

// The code of a clean-up, reported as freed when it freed something.
template <class Code>
Code freed(bool given, Code code, Code ok, const char* name) {
    if (given && code == ok) report(name);
    return code;
}

}  // namespace

extern "C" CURLSH* __wrap_curl_share_init() {
    return made(__real_curl_share_init(), "netfetchShareMade");
}

extern "C" CURLSHcode __wrap_curl_share_cleanup(CURLSH* share) {
    return freed(share != nullptr, __real_curl_share_cleanup(share), CURLSHE_OK,
                 "netfetchShareFreed");
}

extern "C" CURL* __wrap_curl_easy_init() {
    return made(__real_curl_easy_init(), "netfetchEasyHandleMade");
}

extern "C" CURLM* __wrap_curl_multi_init() {
    return made(__real_curl_multi_init(), "netfetchMultiMade");
}

extern "C" CURLMcode __wrap_curl_multi_cleanup(CURLM* multi) {
    return freed(multi != nullptr, __real_curl_multi_cleanup(multi), CURLM_OK,
                 "netfetchMultiFreed");
}

#ifdef NETFETCH_OPENSSL_CA_STORE

extern "C" X509_STORE* __real__Z23loadTrustedCertificatesPv(CURL* curl);

extern "C" X509_STORE* __wrap__Z23loadTrustedCertificatesPv(CURL* curl) {
    report("netfetchCaStoreLoaded");
    if (asked("netfetchCaStoreRefused")) return nullptr;
    return __real__Z23loadTrustedCertificatesPv(curl);
}

#endif
