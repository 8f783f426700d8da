#pragma once
// The world's own certificate authority and the server certificate it signs.

#include "support/result.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace veltra::devserver {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

/// A freshly generated CA and a server certificate signed by it.
struct Certificates {
    X509Ptr ca_cert;
    X509Ptr server_cert;
    EvpPkeyPtr server_key;
    std::string ca_pem;  ///< The CA certificate in PEM form, for clients to trust.
};

/// Generates a new P-256 CA (valid from a day ago for 30 days) and a server certificate
/// whose subject alternative names are `host_names` plus localhost and 127.0.0.1.
Result<Certificates, std::string> generate_certificates(const std::vector<std::string>& host_names);

}  // namespace veltra::devserver
