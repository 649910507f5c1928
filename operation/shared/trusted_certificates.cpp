// wincrypt.h comes first: it defines names that OpenSSL uses too
// (X509_NAME, ...), and OpenSSL's first header undoes them.
#if defined(_WIN32) && defined(NETFETCH_OPENSSL_CA_STORE)
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstring>
#include <memory>
#include <new>
#endif

#include "operation/shared/trusted_certificates.h"

#include <cstdlib>

#ifdef NETFETCH_OPENSSL_CA_STORE

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace {

#ifdef _WIN32

enum class Choice { Trusted, Skipped, OutOfMemory };

bool validNow(const CERT_INFO& info) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return CompareFileTime(&info.NotBefore, &now) <= 0 &&
           CompareFileTime(&now, &info.NotAfter) <= 0;
}

// Without a key usage a certificate may sign others; with one, it must say so.
bool maySignCertificates(PCCERT_CONTEXT certificate) {
    BYTE usage[2] = {};
    SetLastError(0);
    if (CertGetIntendedKeyUsage(certificate->dwCertEncodingType, certificate->pCertInfo, usage,
                                sizeof usage))
        return (usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
    return GetLastError() == 0;
}

// The certificate's enhanced key usages (its extension, or the properties
// Windows keeps for it), in a buffer reused from one certificate to the next.
class UsageList {
public:
    Choice allowsServers(PCCERT_CONTEXT certificate) {
        DWORD size = 0;
        if (!CertGetEnhancedKeyUsage(certificate, 0, nullptr, &size) ||
            size < sizeof(CERT_ENHKEY_USAGE))
            return Choice::Skipped;
        if (size > size_) {
            buffer_.reset(new (std::nothrow) BYTE[size]);
            size_ = buffer_ ? size : 0;
            if (!buffer_) return Choice::OutOfMemory;
        }
        auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer_.get());
        if (!CertGetEnhancedKeyUsage(certificate, 0, usage, &size)) return Choice::Skipped;
        // None listed: good for every use where Windows found no usage at
        // all, good for none where it found an empty list.
        if (usage->cUsageIdentifier == 0)
            return static_cast<HRESULT>(GetLastError()) == CRYPT_E_NOT_FOUND ? Choice::Trusted
                                                                             : Choice::Skipped;
        for (DWORD i = 0; i < usage->cUsageIdentifier; ++i)
            if (std::strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_SERVER_AUTH) == 0)
                return Choice::Trusted;
        return Choice::Skipped;
    }

private:
    std::unique_ptr<BYTE[]> buffer_;
    DWORD size_ = 0;
};

// The roots libcurl's OpenSSL takes from the store when it imports it
// itself (CURLSSLOPT_NATIVE_CA): valid now, allowed to sign certificates
// and to authenticate servers.
Choice choose(PCCERT_CONTEXT certificate, UsageList& usages) {
    if (certificate->pbCertEncoded == nullptr || !validNow(*certificate->pCertInfo) ||
        !maySignCertificates(certificate))
        return Choice::Skipped;
    return usages.allowsServers(certificate);
}

// Whether OpenSSL ran out of memory since its errors were last cleared.
bool ranOutOfMemory() {
    bool outOfMemory = false;
    while (unsigned long error = ERR_get_error())
        outOfMemory = outOfMemory || ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE;
    return outOfMemory;
}

// A certificate OpenSSL cannot decode or store is passed over, unless
// memory ran out: a root left out then would stay out for the session.
Choice addEncoded(X509_STORE* store, PCCERT_CONTEXT certificate) {
    ERR_clear_error();
    const unsigned char* encoded = certificate->pbCertEncoded;
    X509* decoded = d2i_X509(nullptr, &encoded, static_cast<long>(certificate->cbCertEncoded));
    const bool added = decoded != nullptr && X509_STORE_add_cert(store, decoded) == 1;
    X509_free(decoded);
    if (added) return Choice::Trusted;
    return ranOutOfMemory() ? Choice::OutOfMemory : Choice::Skipped;
}

bool addChosenCertificates(X509_STORE* store, HCERTSTORE roots) {
    UsageList usages;
    int added = 0;
    bool outOfMemory = false;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = CertEnumCertificatesInStore(roots, certificate)) != nullptr) {
        Choice choice = choose(certificate, usages);
        if (choice == Choice::Trusted) choice = addEncoded(store, certificate);
        if (choice == Choice::OutOfMemory) {
            outOfMemory = true;
            CertFreeCertificateContext(certificate);
            break;
        }
        if (choice == Choice::Trusted) ++added;
    }
    return added > 0 && !outOfMemory;
}

#endif

bool addFiles(X509_STORE* store, const char* file, const char* folder) {
    if (file == nullptr && folder == nullptr) return false;
    return (file == nullptr || X509_STORE_load_file(store, file) == 1) &&
           (folder == nullptr || X509_STORE_load_path(store, folder) == 1);
}

const char* textOr(const std::optional<std::string>& text, const char* otherwise) {
    return text ? text->c_str() : otherwise;
}

// OpenSSL fills a certificate's decoded extensions (key identifiers,
// purposes) on first use, under the certificate's own lock, but verifying
// threads read them without it.  Filled here, before any thread shares the
// store, they are only ever read.  A certificate whose extensions are
// invalid is marked so, and verification refuses it as it would have.
void fillCachedExtensions(X509_STORE* store) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
    }
}

// A store of what ADD adds, with the flags libcurl sets on the store of
// each connection.
template <class Add>
X509_STORE* newStore(Add add) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    const bool loaded =
        add(store) &&
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
    if (loaded) {
        fillCachedExtensions(store);
        return store;
    }
    X509_STORE_free(store);
    return nullptr;
}

}  // namespace

X509_STORE* loadTrustedCertificatesFrom(const char* file, const char* folder) {
    return newStore([=](X509_STORE* store) { return addFiles(store, file, folder); });
}

#ifdef _WIN32

X509_STORE* loadTrustedCertificatesFrom(void* windowsStore) {
    return newStore([windowsStore](X509_STORE* store) {
        return addChosenCertificates(store, static_cast<HCERTSTORE>(windowsStore));
    });
}

// What the environment names, else the current user's trusted roots (those
// of the machine included).
X509_STORE* loadTrustedCertificates(CURL*) {
    const CaLocations named = caLocationsFromEnvironment();
    if (named.named())
        return loadTrustedCertificatesFrom(textOr(named.file, nullptr),
                                           textOr(named.folder, nullptr));
    HCERTSTORE roots = CertOpenSystemStoreW(0, L"ROOT");
    if (roots == nullptr) return nullptr;
    X509_STORE* store = loadTrustedCertificatesFrom(roots);
    CertCloseStore(roots, 0);
    return store;
}

#else

// What the environment names, in place of the bundle or folder libcurl was
// built with.
X509_STORE* loadTrustedCertificates(CURL* curl) {
    const CaLocations named = caLocationsFromEnvironment();
    char* file = nullptr;
    char* folder = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
    return loadTrustedCertificatesFrom(textOr(named.file, file), textOr(named.folder, folder));
}

#endif

#endif

namespace {

const char* nonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

CaLocations caLocationsFromEnvironment() {
    CaLocations named;
    if (const char* bundle = nonEmptyVariable("CURL_CA_BUNDLE")) {
        named.file = bundle;
        return named;
    }
    if (const char* file = nonEmptyVariable("SSL_CERT_FILE")) named.file = file;
    if (const char* folder = nonEmptyVariable("SSL_CERT_DIR")) named.folder = folder;
    return named;
}

// libcurl fails a connection whose bundle it cannot read, with a text that
// names the bundle.
CURLcode letLibcurlLoadTrustedCertificates([[maybe_unused]] CURL* curl) {
    const CaLocations named = caLocationsFromEnvironment();
    if (named.file) {
        if (CURLcode result = curl_easy_setopt(curl, CURLOPT_CAINFO, named.file->c_str()))
            return result;
    }
    if (named.folder) {
        if (CURLcode result = curl_easy_setopt(curl, CURLOPT_CAPATH, named.folder->c_str()))
            return result;
    }
#ifdef _WIN32
    if (!named.named())
        return curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    return CURLE_OK;
}
