// The trusted CA certificates, which TLS peers are verified against: those
// the curl tool's variables name (CURL_CA_BUNDLE, else SSL_CERT_FILE and
// SSL_CERT_DIR), and else the system's: on Windows the roots of its
// certificate store, elsewhere the CA bundle and folder libcurl was built
// with.  Either they are loaded once into a store that the calls share (see
// transfer_cache.h), or libcurl loads them itself for each new connection.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

// The bundle and folder the environment names, as the curl tool reads it:
// CURL_CA_BUNDLE a bundle, else SSL_CERT_FILE a bundle and SSL_CERT_DIR a
// folder.  A variable that is unset or empty names nothing; what is not
// named stays the system's (on Windows, nothing but the named).
struct CaLocations {
    std::optional<std::string> file, folder;
    bool named() const { return file || folder; }
};
CaLocations caLocationsFromEnvironment();

#ifdef NETFETCH_OPENSSL_CA_STORE
#include <openssl/types.h>

// A new store of the certificates libcurl's OpenSSL would load for each
// connection of this handle, with the verification flags libcurl sets on
// it, ready to be shared by threads that only read it.  Null when none
// could be loaded or memory ran out.
X509_STORE* loadTrustedCertificates(CURL* curl);

// The same from other certificates than the system's: another CA bundle
// and folder (either may be null) than libcurl's own, or another Windows
// certificate store (an HCERTSTORE) than the user's trusted roots.
X509_STORE* loadTrustedCertificatesFrom(const char* file, const char* folder);
#ifdef _WIN32
X509_STORE* loadTrustedCertificatesFrom(void* windowsStore);
#endif
#endif

// For a handle without the shared store: libcurl loads the certificates
// itself, for each new connection.  Returns the code of the option set.
CURLcode letLibcurlLoadTrustedCertificates(CURL* curl);
