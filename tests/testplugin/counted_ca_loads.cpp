// Linked with --wrap for loadTrustedCertificates (its mangled name, see
// tests/CMakeLists.txt): every load of the trusted certificates is reported
// to netfetchCaStoreLoaded, which the test binary exports, and then done as
// the real plug-in does it.
#include <curl/curl.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "plugin/trusted_certificates.h"

#ifdef NETFETCH_OPENSSL_CA_STORE

extern "C" X509_STORE* __real__Z23loadTrustedCertificatesPv(CURL* curl);

namespace {

using ReportFunc = void (*)();

ReportFunc findReport() {
#ifdef _WIN32
    return reinterpret_cast<ReportFunc>(
        GetProcAddress(GetModuleHandleW(nullptr), "netfetchCaStoreLoaded"));
#else
    return reinterpret_cast<ReportFunc>(dlsym(RTLD_DEFAULT, "netfetchCaStoreLoaded"));
#endif
}

}  // namespace

extern "C" X509_STORE* __wrap__Z23loadTrustedCertificatesPv(CURL* curl) {
    static const ReportFunc report = findReport();
    if (report != nullptr) report();
    return __real__Z23loadTrustedCertificatesPv(curl);
}

#endif
