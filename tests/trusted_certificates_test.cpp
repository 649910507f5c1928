// The trusted certificates that calls share, loaded once: on Windows the
// roots of a certificate store, chosen as libcurl chooses them when it
// imports the store itself; on every platform with libcurl's verification
// flags, so that a trusted intermediate certificate verifies a server's
// certificate on its own.  The certificates are made here, in memory, and
// go into a Windows store in memory or into a CA bundle file.
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs, and before OpenSSL's headers.
#include <wincrypt.h>
#endif

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "operation/shared/trusted_certificates.h"
#include "tests/support/support.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

Key newKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

struct Traits {
    bool ca = true;
    std::string keyUsage = "critical,keyCertSign,cRLSign";  // empty: none
    std::string extendedKeyUsage;                           // empty: none
    long validFromDays = -1;
    long validUntilDays = 30;
};

Traits withExtendedKeyUsage(const char* usage) {
    Traits traits;
    traits.extendedKeyUsage = usage;
    return traits;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    if (value.empty()) return;
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    ASSERT_NE(extension, nullptr) << value;
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for KEY named NAME, signed by ISSUER's key (itself when
// ISSUER is null).
Certificate makeCertificate(const std::string& name, EVP_PKEY* key, const Traits& traits,
                            X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr) {
    static long serial = std::random_device()() & 0xffffff;
    Certificate certificate(X509_new(), X509_free);
    X509* self = certificate.get();
    X509_set_version(self, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(self), serial++);
    X509_gmtime_adj(X509_getm_notBefore(self), traits.validFromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(self), traits.validUntilDays * 86400);
    X509_NAME* subject = X509_get_subject_name(self);
    const std::string commonName = "netfetch test " + name;
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(self, issuer ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(self, key);
    X509* signer = issuer ? issuer : self;
    addExtension(self, signer, NID_basic_constraints,
                 traits.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(self, signer, NID_key_usage, traits.keyUsage);
    addExtension(self, signer, NID_ext_key_usage, traits.extendedKeyUsage);
    addExtension(self, signer, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(self, signer, NID_authority_key_identifier, "keyid");
    X509_sign(self, issuerKey ? issuerKey : key, EVP_sha256());
    return certificate;
}

bool verifies(X509_STORE* store, X509* leaf) {
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    return X509_STORE_CTX_init(context.get(), store, leaf, nullptr) == 1 &&
           X509_verify_cert(context.get()) == 1;
}

#ifdef _WIN32

Traits withKeyUsage(const char* usage) {
    Traits traits;
    traits.keyUsage = usage;
    return traits;
}

Traits validFor(long fromDays, long untilDays) {
    Traits traits;
    traits.validFromDays = fromDays;
    traits.validUntilDays = untilDays;
    return traits;
}

bool holds(X509_STORE* store, X509* certificate) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* held = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (held != nullptr && X509_cmp(held, certificate) == 0) return true;
    }
    return false;
}

std::vector<unsigned char> der(X509* certificate) {
    std::vector<unsigned char> bytes(static_cast<size_t>(i2d_X509(certificate, nullptr)));
    unsigned char* out = bytes.data();
    i2d_X509(certificate, &out);
    return bytes;
}

// A Windows certificate store in memory, standing in for the user's
// trusted roots.
class WindowsStore {
public:
    WindowsStore() : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {}
    ~WindowsStore() { CertCloseStore(store_, 0); }
    WindowsStore(const WindowsStore&) = delete;
    WindowsStore& operator=(const WindowsStore&) = delete;

    // Adds the certificate; with a usage, Windows keeps that enhanced key
    // usage for it beside its extensions.
    void add(X509* certificate, const char* keptUsage = nullptr) {
        const std::vector<unsigned char> bytes = der(certificate);
        PCCERT_CONTEXT entry = nullptr;
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, bytes.data(),
                                                     static_cast<DWORD>(bytes.size()),
                                                     CERT_STORE_ADD_NEW, &entry))
            << GetLastError();
        if (keptUsage) keepUsage(entry, keptUsage);
        CertFreeCertificateContext(entry);
    }

    Store loaded() { return Store(loadTrustedCertificatesFrom(store_), X509_STORE_free); }

private:
    static void keepUsage(PCCERT_CONTEXT entry, const char* usage) {
        LPSTR usages[] = {const_cast<LPSTR>(usage)};
        CERT_ENHKEY_USAGE list{1, usages};
        DWORD size = 0;
        CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &list, nullptr, &size);
        std::vector<BYTE> encoded(size);
        ASSERT_TRUE(CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &list,
                                      encoded.data(), &size));
        CRYPT_DATA_BLOB blob{size, encoded.data()};
        ASSERT_TRUE(CertSetCertificateContextProperty(entry, CERT_ENHKEY_USAGE_PROP_ID, 0, &blob))
            << GetLastError();
    }

    HCERTSTORE store_;
};

struct RootCase {
    const char* name;
    Traits traits;
    const char* keptUsage;  // the usage Windows keeps for it, or null
    bool taken;
};

// A root is taken when it is valid now, may sign certificates and may
// authenticate servers, by its extensions and by what Windows keeps for it.
TEST(TrustedCertificates, WindowsRootsAreTakenAsLibcurlTakesThem) {
    const std::vector<RootCase> cases = {
        {"plain", {}, nullptr, true},
        {"server usage", withExtendedKeyUsage("serverAuth,clientAuth"), nullptr, true},
        {"no key usage", withKeyUsage(""), nullptr, true},
        {"client usage only", withExtendedKeyUsage("clientAuth"), nullptr, false},
        {"signs no certificates", withKeyUsage("critical,digitalSignature"), nullptr, false},
        {"expired", validFor(-30, -1), nullptr, false},
        {"not yet valid", validFor(1, 30), nullptr, false},
        {"kept for clients only", {}, szOID_PKIX_KP_CLIENT_AUTH, false},
        {"kept for servers", {}, szOID_PKIX_KP_SERVER_AUTH, true},
    };
    Key key = newKey();
    std::vector<Certificate> certificates;
    WindowsStore roots;
    for (const RootCase& c : cases) {
        certificates.push_back(makeCertificate(c.name, key.get(), c.traits));
        roots.add(certificates.back().get(), c.keptUsage);
    }
    Store store = roots.loaded();
    ASSERT_NE(store, nullptr);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(holds(store.get(), certificates[i].get()), cases[i].taken) << cases[i].name;
}

#else

std::string pem(X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(out.get(), &bytes);
    return std::string(bytes, static_cast<size_t>(size));
}

#endif

// A server's certificate chains to a trusted intermediate without the root
// above it, and to nothing else.
TEST(TrustedCertificates, ATrustedIntermediateVerifiesOnItsOwn) {
    Key rootKey = newKey(), intermediateKey = newKey(), leafKey = newKey();
    Certificate root = makeCertificate("root", rootKey.get(), {});
    Certificate intermediate =
        makeCertificate("intermediate", intermediateKey.get(), {}, root.get(), rootKey.get());
    Traits server = withExtendedKeyUsage("serverAuth");
    server.ca = false;
    server.keyUsage = "critical,digitalSignature";
    Certificate leaf =
        makeCertificate("leaf", leafKey.get(), server, intermediate.get(), intermediateKey.get());
    Certificate stranger =
        makeCertificate("stranger", leafKey.get(), server, root.get(), rootKey.get());
#ifdef _WIN32
    WindowsStore roots;
    roots.add(intermediate.get());
    Store store = roots.loaded();
#else
    const std::filesystem::path file = testsupport::tempDir() / "intermediate.pem";
    testsupport::writeFile(file, pem(intermediate.get()));
    Store store(loadTrustedCertificatesFrom(file.string().c_str(), nullptr), X509_STORE_free);
#endif
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(verifies(store.get(), leaf.get()));
    EXPECT_FALSE(verifies(store.get(), stranger.get()));
}

}  // namespace
