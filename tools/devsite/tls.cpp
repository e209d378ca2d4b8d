#include "tls.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace devsite {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TLS: ") + what);
}

std::unique_ptr<EVP_PKEY, KeyFree> new_key() {
    // P-256: made in a millisecond, where RSA would slow every site start.
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, value);
    check(X509_add_ext(cert, ext, -1) == 1, value);
    X509_EXTENSION_free(ext);
}

std::unique_ptr<X509, X509Free> new_cert(EVP_PKEY* key, const char* cn, long serial) {
    std::unique_ptr<X509, X509Free> cert(X509_new());
    check(cert != nullptr, "certificate");
    // The value 2 means X.509 version 3, which the extensions added later require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // An hour back covers a clock a little behind; a day is longer than any run.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    return cert;
}

}  // namespace

TlsIdentity make_tls_identity() {
    auto ca_key = new_key();
    auto ca = new_cert(ca_key.get(), "NOVREL devsite CA", 1);
    // An issuer equal to the subject makes the authority self-signed; it is set before signing.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes after every extension, because the signature covers them.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

    TlsIdentity id;
    id.key = new_key();
    id.cert = new_cert(id.key.get(), "127.0.0.1", 2);
    X509_set_issuer_name(id.cert.get(), X509_get_subject_name(ca.get()));
    add_ext(id.cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_ext(id.cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
    add_ext(id.cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // "127.0.0.1" as a name too: curl over Schannel matches names only, never addresses.
    add_ext(id.cert.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost");
    // "keyid" is copied from the issuer's subject key identifier, so the authority needs the
    // "hash" extension added above.
    add_ext(id.cert.get(), ca.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(id.cert.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio && PEM_write_bio_X509(bio.get(), ca.get()) == 1, "CA PEM");
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so it is copied with its length before the BIO
    // is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    id.ca_pem.assign(data, static_cast<size_t>(n));
    return id;
}

}  // namespace devsite
