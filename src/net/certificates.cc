/*
 * Runs PEM texts through GnuTLS and turns its result codes into messages a user can act on.
 * Oversized input, and input without the expected BEGIN marker, is refused before the library is
 * called. The parsed objects serve only to get the answer and are released before the functions
 * return.
 */
#include "net/certificates.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <string>

namespace net {
namespace {

// Borrows the bytes without copying them, so they must outlive the datum. Callers check
// kMaxPemBytes first, which keeps the narrowing to unsigned from cutting the size.
gnutls_datum_t Datum(std::string_view bytes) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), static_cast<unsigned>(bytes.size())};
}

// GnuTLS takes sizes as unsigned int; such files are no certificates anyway.
constexpr std::size_t kMaxPemBytes = std::size_t{16} << 20;

}  // namespace

util::Expected<std::size_t> CountPemCertificates(std::string_view pem) {
  if (pem.size() > kMaxPemBytes) return util::Fail("larger than 16 MiB");
  if (pem.find("-----BEGIN ") == std::string_view::npos) return util::Fail("no PEM certificate in it");
  gnutls_x509_crt_t* certs = nullptr;
  unsigned count = 0;
  const gnutls_datum_t data = Datum(pem);
  const int rc = gnutls_x509_crt_list_import2(&certs, &count, &data, GNUTLS_X509_FMT_PEM, 0);
  if (rc < 0) {
    if (rc == GNUTLS_E_NO_CERTIFICATE_FOUND) return util::Fail("no PEM certificate in it");
    return util::Fail(std::string("cannot read its certificates: ") + gnutls_strerror(rc));
  }
  // The import allocates the certificates as well as the array of handles, so each certificate is
  // released before the array.
  for (unsigned i = 0; i < count; ++i) gnutls_x509_crt_deinit(certs[i]);
  gnutls_free(certs);
  if (count == 0) return util::Fail("no PEM certificate in it");
  return std::size_t{count};
}

util::Status CheckKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  if (cert_pem.size() > kMaxPemBytes || key_pem.size() > kMaxPemBytes) return util::Fail("larger than 16 MiB");
  if (key_pem.find("-----BEGIN ") == std::string_view::npos) return util::Fail("no PEM private key in it");
  gnutls_certificate_credentials_t cred = nullptr;
  if (gnutls_certificate_allocate_credentials(&cred) < 0) return util::Fail("out of memory");
  const gnutls_datum_t cert = Datum(cert_pem);
  const gnutls_datum_t key = Datum(key_pem);
  // The same call the server makes at start, so what passes here serves.
  const int rc = gnutls_certificate_set_x509_key_mem2(cred, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
  // rc already holds the outcome, so one release here serves success and every failure below.
  gnutls_certificate_free_credentials(cred);
  if (rc >= 0) return {};
  switch (rc) {
    case GNUTLS_E_CERTIFICATE_KEY_MISMATCH:
      return util::Fail("the private key does not belong to the certificate");
    // The call above passes a null password, so an encrypted key cannot be opened.
    case GNUTLS_E_DECRYPTION_FAILED:
      return util::Fail("the private key is encrypted; only unencrypted keys are supported");
    default:
      return util::Fail(std::string("cannot use the certificate and private key: ") + gnutls_strerror(rc));
  }
}

}  // namespace net
