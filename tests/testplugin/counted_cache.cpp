// Linked with --wrap for what the cache between calls makes and frees (see
// tests/CMakeLists.txt): each load of the trusted certificates
// (loadTrustedCertificates, by its mangled name), each share made and each
// share that curl_share_cleanup freed is reported to the test binary, which
// exports the functions named below, and then done as the plug-in does it.
#include <curl/curl.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "operation/shared/trusted_certificates.h"

extern "C" CURLSH* __real_curl_share_init();
extern "C" CURLSHcode __real_curl_share_cleanup(CURLSH* share);

namespace {

using ReportFunc = void (*)();

ReportFunc exported(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<ReportFunc>(GetProcAddress(GetModuleHandleW(nullptr), name));
#else
    return reinterpret_cast<ReportFunc>(dlsym(RTLD_DEFAULT, name));
#endif
}

void report(const char* name) {
    if (ReportFunc function = exported(name)) function();
}

}  // namespace

extern "C" CURLSH* __wrap_curl_share_init() {
    CURLSH* share = __real_curl_share_init();
    if (share != nullptr) report("netfetchShareMade");
    return share;
}

extern "C" CURLSHcode __wrap_curl_share_cleanup(CURLSH* share) {
    const CURLSHcode code = __real_curl_share_cleanup(share);
    if (share != nullptr && code == CURLSHE_OK) report("netfetchShareFreed");
    return code;
}

#ifdef NETFETCH_OPENSSL_CA_STORE

extern "C" X509_STORE* __real__Z23loadTrustedCertificatesPv(CURL* curl);

extern "C" X509_STORE* __wrap__Z23loadTrustedCertificatesPv(CURL* curl) {
    report("netfetchCaStoreLoaded");
    return __real__Z23loadTrustedCertificatesPv(curl);
}

#endif
