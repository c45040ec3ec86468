// Certificates and keys made at test time (OpenSSL's API, P-256 keys), so
// that no private key is kept in the repository: a CA, certificates it
// issues for servers and clients (valid, expired), and self-signed ones.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testing_tls {

struct Pem {
  std::string cert;
  std::string key;
};

struct CertSpec {
  std::string common_name = "test";
  std::string sans;                   // e.g. "IP:127.0.0.1,DNS:localhost"; empty: none
  bool ca = false;                    // may issue certificates
  bool client = false;                // a client certificate (else a server one), unless ca
  long valid_from = -3600;            // seconds from now
  long valid_until = 7 * 86400;       // seconds from now
};

namespace internal {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
inline void FreeBio(BIO* b) { BIO_free(b); }
using Bio = std::unique_ptr<BIO, Deleter<BIO, FreeBio>>;

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

inline std::string Drain(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

inline Key ReadKey(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Check(key != nullptr, "read key");
  return key;
}

inline Cert ReadCert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Check(cert != nullptr, "read certificate");
  return cert;
}

}  // namespace internal

// A certificate for params with a new key, signed by issuer (self-signed
// when issuer is null).
inline Pem MakeCert(const CertSpec& params, const Pem* issuer = nullptr) {
  using namespace internal;
  static long serial = 1;
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), params.valid_from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), params.valid_until);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(params.common_name.c_str()),
                             -1, -1, 0);

  Key issuer_key;
  Cert issuer_cert;
  if (issuer != nullptr) {
    issuer_key = ReadKey(issuer->key);
    issuer_cert = ReadCert(issuer->cert);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert.get()));
  } else {
    X509_set_issuer_name(cert.get(), name);
  }
  X509* signer = issuer != nullptr ? issuer_cert.get() : cert.get();
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  if (params.ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, params.client ? "clientAuth" : "serverAuth");
  }
  if (!params.sans.empty()) AddExtension(cert.get(), signer, NID_subject_alt_name, params.sans);
  Check(X509_sign(cert.get(), issuer != nullptr ? issuer_key.get() : key.get(), EVP_sha256()) > 0, "sign");

  Pem out;
  Bio cert_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  out.cert = Drain(cert_bio.get());
  Bio key_bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.key = Drain(key_bio.get());
  return out;
}

// The certificates a TLS test needs, all fresh.
struct TestPki {
  Pem ca = MakeCert({.common_name = "zavrik test CA", .ca = true});
  // For a server on the loopback interface.
  Pem server = MakeCert({.common_name = "127.0.0.1", .sans = "IP:127.0.0.1,DNS:localhost"}, &ca);
  Pem client = MakeCert({.common_name = "prometheus", .client = true}, &ca);
  Pem expired_client =
      MakeCert({.common_name = "prometheus", .client = true, .valid_from = -7200, .valid_until = -3600}, &ca);
  Pem foreign_ca = MakeCert({.common_name = "another CA", .ca = true});
  Pem foreign_client = MakeCert({.common_name = "prometheus", .client = true}, &foreign_ca);
};

}  // namespace testing_tls
