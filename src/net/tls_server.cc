#include "net/tls_server.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <string.h>
#include <sys/socket.h>

#include <cstdint>
#include <utility>

namespace net {
namespace {

// A client certificate that is sent must chain to the client CAs, be
// within its validity and, when it names key purposes, allow client
// authentication. Returning non-zero fails the handshake.
int VerifyPeer(gnutls_session_t session, bool required) {
  unsigned count = 0;
  if (gnutls_certificate_get_peers(session, &count) == nullptr || count == 0) return required ? -1 : 0;
  gnutls_typed_vdata_st purpose{};
  purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
  purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
  unsigned status = 0;
  if (gnutls_certificate_verify_peers(session, &purpose, 1, &status) < 0) return -1;
  return status == 0 ? 0 : -1;
}

int VerifyIfGiven(gnutls_session_t session) { return VerifyPeer(session, false); }
int VerifyRequired(gnutls_session_t session) { return VerifyPeer(session, true); }

std::string Priorities(TlsVersion min) {
  return min == TlsVersion::kTls13 ? "NORMAL:-VERS-ALL:+VERS-TLS1.3:%SERVER_PRECEDENCE"
                                   : "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:%SERVER_PRECEDENCE";
}

gnutls_datum_t Datum(const std::string& bytes) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), static_cast<unsigned>(bytes.size())};
}

}  // namespace

util::Expected<std::shared_ptr<const TlsCredential>> TlsCredential::Create(const TlsServerConfig& config) {
  gnutls_certificate_credentials_t raw = nullptr;
  if (gnutls_certificate_allocate_credentials(&raw) < 0) return util::Fail("out of memory");
  auto credential = std::make_shared<const TlsCredential>(Made{}, raw);
  const gnutls_datum_t cert = Datum(config.cert_pem);
  const gnutls_datum_t key = Datum(config.key_pem);
  if (const int rc = gnutls_certificate_set_x509_key_mem2(raw, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0); rc < 0) {
    return util::Fail(std::string("cannot use the certificate and private key: ") + gnutls_strerror(rc));
  }
  if (!config.client_ca_pem.empty()) {
    const gnutls_datum_t ca = Datum(config.client_ca_pem);
    if (const int rc = gnutls_certificate_set_x509_trust_mem(raw, &ca, GNUTLS_X509_FMT_PEM); rc < 0) {
      return util::Fail(std::string("cannot use the client CA certificates: ") + gnutls_strerror(rc));
    }
  }
  return credential;
}

TlsCredential::~TlsCredential() { gnutls_certificate_free_credentials(cred_); }

TlsServerSetup::TlsServerSetup(TlsServerConfig config, std::shared_ptr<const TlsCredential> credential)
    : config_(std::move(config)), priorities_(Priorities(config_.min_version)), credential_(std::move(credential)) {}

void TlsServerSetup::SetCredential(std::shared_ptr<const TlsCredential> credential) {
  credential_.store(std::move(credential), std::memory_order_release);
}

TlsServerSetup::~TlsServerSetup() { ::explicit_bzero(config_.key_pem.data(), config_.key_pem.size()); }

void TlsServerSetup::AppendDaemonOptions(std::vector<MHD_OptionItem>& options) const {
  options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(config_.cert_pem.c_str())});
  options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config_.key_pem.c_str())});
  options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(priorities_.c_str())});
  // With a trust list the daemon asks every client for a certificate;
  // PrepareConnection then sets the policy itself.
  if (!config_.client_ca_pem.empty()) {
    options.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(config_.client_ca_pem.c_str())});
  }
}

std::shared_ptr<const void> TlsServerSetup::PrepareConnection(MHD_Connection* connection) const {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  std::shared_ptr<const TlsCredential> credential = credential_.load(std::memory_order_acquire);
  auto session = info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
  // The daemon's own credential is the one it started with: the session
  // gets the current one instead, which stays alive as long as the
  // connection (GnuTLS points into it, it does not copy it).
  if (session == nullptr || gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credential->get()) < 0) {
    // Without its session the policy cannot be set: the connection is
    // ended rather than served without it.
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fd != nullptr) (void)::shutdown(fd->connect_fd, SHUT_RDWR);
    return nullptr;
  }
  switch (config_.client_auth) {
    case ClientAuth::kNoClientCert:
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
      break;
    case ClientAuth::kRequireAnyClientCert:
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
      break;
    case ClientAuth::kVerifyClientCertIfGiven:
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
      gnutls_session_set_verify_function(session, &VerifyIfGiven);
      break;
    case ClientAuth::kRequireAndVerifyClientCert:
      gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
      gnutls_session_set_verify_function(session, &VerifyRequired);
      break;
  }
  return credential;
}

}  // namespace net
