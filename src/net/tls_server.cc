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

}  // namespace

TlsServerSetup::TlsServerSetup(TlsServerConfig config)
    : config_(std::move(config)), priorities_(Priorities(config_.min_version)) {}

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

void TlsServerSetup::PrepareConnection(MHD_Connection* connection) const {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (info == nullptr || info->tls_session == nullptr) {
    // Without its session the policy cannot be set: the connection is
    // ended rather than served without it.
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fd != nullptr) (void)::shutdown(fd->connect_fd, SHUT_RDWR);
    return;
  }
  auto session = static_cast<gnutls_session_t>(info->tls_session);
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
}

}  // namespace net
