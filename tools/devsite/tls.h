// A certificate authority made at start and a server certificate it signs,
// so that the site can speak HTTPS and a client can verify it for real.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace devsite {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct TlsIdentity {
    std::unique_ptr<X509, X509Free> cert;  // for 127.0.0.1 and localhost
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::string ca_pem;  // the authority's certificate, what a client trusts
};

// Throws std::runtime_error when OpenSSL refuses a step.
TlsIdentity make_tls_identity();

}  // namespace devsite
