// Certificates and keys made at test time (GnuTLS's API, P-256 keys), so
// that no private key is kept in the repository: a CA, certificates it
// issues for servers and clients (valid, expired), and self-signed ones.
#pragma once

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_tls {

// Builds X.509 certificates with their private keys in memory and passes them around as PEM text.
// MakeCert turns a CertSpec into a Pem: it generates a key, fills in the certificate, signs it and
// exports both. The issuer comes in as a Pem too and is parsed again for each signature, so no
// GnuTLS handle outlives a call. A failing GnuTLS step throws through Check, and the Key and Cert
// owners then free their handles.
struct Pem {
  std::string cert;
  std::string key;
};

// Filled with designated initializers, which C++20 accepts only in declaration order, so moving a
// field can break callers.
struct CertSpec {
  std::string common_name = "test";
  std::string sans;                   // e.g. "IP:127.0.0.1,DNS:localhost"; empty: none
  bool ca = false;                    // may issue certificates
  bool client = false;                // a client certificate (else a server one), unless ca
  long valid_from = -3600;            // seconds from now
  long valid_until = 7 * 86400;       // seconds from now
};

namespace internal {

inline void Check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string("test certificate: ") + what + ": " + gnutls_strerror(rc));
}

struct KeyDeleter {
  void operator()(gnutls_x509_privkey_t k) const { gnutls_x509_privkey_deinit(k); }
};
struct CertDeleter {
  void operator()(gnutls_x509_crt_t c) const { gnutls_x509_crt_deinit(c); }
};
using Key = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;
using Cert = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CertDeleter>;

// Borrows the bytes of s, so s must outlive the datum. The const_cast is needed because the
// datum's pointer is not const.
inline gnutls_datum_t Datum(const std::string& s) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

// Copies a buffer that GnuTLS allocated, then frees it; the caller's datum dangles until another
// export fills it.
inline std::string Take(gnutls_datum_t d) {
  std::string out(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  return out;
}

inline Key NewKey() {
  gnutls_x509_privkey_t k = nullptr;
  Check(gnutls_x509_privkey_init(&k), "key");
  // Owned before the key is generated, so a throw from the next Check still frees the handle.
  Key key(k);
  Check(gnutls_x509_privkey_generate(k, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "generate key");
  return key;
}

inline Key ReadKey(const std::string& pem) {
  gnutls_x509_privkey_t k = nullptr;
  Check(gnutls_x509_privkey_init(&k), "key");
  Key key(k);
  const gnutls_datum_t d = Datum(pem);
  Check(gnutls_x509_privkey_import(k, &d, GNUTLS_X509_FMT_PEM), "read key");
  return key;
}

inline Cert NewCert() {
  gnutls_x509_crt_t c = nullptr;
  Check(gnutls_x509_crt_init(&c), "certificate");
  return Cert(c);
}

inline Cert ReadCert(const std::string& pem) {
  Cert cert = NewCert();
  const gnutls_datum_t d = Datum(pem);
  Check(gnutls_x509_crt_import(cert.get(), &d, GNUTLS_X509_FMT_PEM), "read certificate");
  return cert;
}

// "IP:a.b.c.d" and "DNS:name" entries, comma-separated.
inline void AddSans(gnutls_x509_crt_t cert, std::string_view sans) {
  while (!sans.empty()) {
    const std::size_t comma = sans.find(',');
    const std::string entry(sans.substr(0, comma));
    sans = comma == std::string_view::npos ? std::string_view{} : sans.substr(comma + 1);
    if (entry.starts_with("IP:")) {
      // Four bytes in network order: IPv4 only, so an IPv6 address fails in inet_pton and throws.
      std::array<unsigned char, 4> ip{};
      if (inet_pton(AF_INET, entry.c_str() + 3, ip.data()) != 1) Check(GNUTLS_E_INVALID_REQUEST, "IP address");
      Check(gnutls_x509_crt_set_subject_alt_name(cert, GNUTLS_SAN_IPADDRESS, ip.data(), ip.size(), GNUTLS_FSAN_APPEND),
            "subject alternative name");
    } else if (entry.starts_with("DNS:")) {
      Check(gnutls_x509_crt_set_subject_alt_name(cert, GNUTLS_SAN_DNSNAME, entry.c_str() + 4, entry.size() - 4,
                                                 GNUTLS_FSAN_APPEND),
            "subject alternative name");
    } else {
      Check(GNUTLS_E_INVALID_REQUEST, "subject alternative name");
    }
  }
}

}  // namespace internal

// A certificate for params with a new key, signed by issuer (self-signed
// when issuer is null).
inline Pem MakeCert(const CertSpec& params, const Pem* issuer = nullptr) {
  using namespace internal;
  static unsigned serial = 1;
  Key key = NewKey();
  Cert cert = NewCert();
  gnutls_x509_crt_t c = cert.get();
  // The counter is advanced before use: the first certificate gets serial 2, as bytes 0 and 2, and
  // 256 becomes 1 and 0. The braces evaluate left to right, so the second byte sees the new value.
  const unsigned char serial_bytes[] = {static_cast<unsigned char>(++serial >> 8), static_cast<unsigned char>(serial)};
  const std::time_t now = std::time(nullptr);
  Check(gnutls_x509_crt_set_version(c, 3), "version");
  Check(gnutls_x509_crt_set_serial(c, serial_bytes, sizeof serial_bytes), "serial");
  Check(gnutls_x509_crt_set_activation_time(c, now + params.valid_from), "validity");
  Check(gnutls_x509_crt_set_expiration_time(c, now + params.valid_until), "validity");
  Check(gnutls_x509_crt_set_key(c, key.get()), "public key");
  Check(gnutls_x509_crt_set_dn_by_oid(c, GNUTLS_OID_X520_COMMON_NAME, 0, params.common_name.data(),
                                      params.common_name.size()),
        "subject");

  unsigned char id[64];
  std::size_t id_size = sizeof id;
  Check(gnutls_x509_crt_get_key_id(c, 0, id, &id_size), "key id");
  Check(gnutls_x509_crt_set_subject_key_id(c, id, id_size), "subject key id");
  Key issuer_key;
  Cert issuer_cert;
  if (issuer != nullptr) {
    issuer_key = ReadKey(issuer->key);
    issuer_cert = ReadCert(issuer->cert);
    // The key id call stored the actual length in id_size, so the full capacity is restored before
    // id is reused. The subject key id is already in the certificate by now.
    id_size = sizeof id;
    Check(gnutls_x509_crt_get_subject_key_id(issuer_cert.get(), id, &id_size, nullptr), "issuer key id");
    Check(gnutls_x509_crt_set_authority_key_id(c, id, id_size), "authority key id");
  }
  if (params.ca) {
    // The -1 sets no limit on the path length.
    Check(gnutls_x509_crt_set_basic_constraints(c, 1, -1), "basic constraints");
    Check(gnutls_x509_crt_set_key_usage(c, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN | GNUTLS_KEY_DIGITAL_SIGNATURE),
          "key usage");
  } else {
    Check(gnutls_x509_crt_set_basic_constraints(c, 0, -1), "basic constraints");
    Check(gnutls_x509_crt_set_key_usage(c, GNUTLS_KEY_DIGITAL_SIGNATURE), "key usage");
    Check(gnutls_x509_crt_set_key_purpose_oid(c, params.client ? GNUTLS_KP_TLS_WWW_CLIENT : GNUTLS_KP_TLS_WWW_SERVER, 0),
          "extended key usage");
  }
  // Must come before signing, since the signature covers the extensions.
  AddSans(c, params.sans);
  if (issuer != nullptr) {
    Check(gnutls_x509_crt_sign2(c, issuer_cert.get(), issuer_key.get(), GNUTLS_DIG_SHA256, 0), "sign");
  } else {
    // The issuer name is taken from the certificate passed as issuer, here c itself.
    Check(gnutls_x509_crt_sign2(c, c, key.get(), GNUTLS_DIG_SHA256, 0), "sign");
  }

  Pem out;
  gnutls_datum_t d{};
  Check(gnutls_x509_crt_export2(c, GNUTLS_X509_FMT_PEM, &d), "write certificate");
  out.cert = Take(d);
  Check(gnutls_x509_privkey_export2_pkcs8(key.get(), GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &d), "write key");
  out.key = Take(d);
  return out;
}

// The certificates a TLS test needs, all fresh.
struct TestPki {
  // Members are initialized in declaration order, so each CA must stay above the certificates it
  // signs.
  Pem ca = MakeCert({.common_name = "zavrik test CA", .ca = true});
  // For a server on the loopback interface.
  Pem server = MakeCert({.common_name = "127.0.0.1", .sans = "IP:127.0.0.1,DNS:localhost"}, &ca);
  Pem client = MakeCert({.common_name = "prometheus", .client = true}, &ca);
  // Valid from two hours ago until one hour ago; issuer and name match client, so the dates set it
  // apart.
  Pem expired_client =
      MakeCert({.common_name = "prometheus", .client = true, .valid_from = -7200, .valid_until = -3600}, &ca);
  Pem foreign_ca = MakeCert({.common_name = "another CA", .ca = true});
  // Has the same name as client, so what tells them apart is the issuer, not the subject.
  Pem foreign_client = MakeCert({.common_name = "prometheus", .client = true}, &foreign_ca);
};

}  // namespace testing_tls
