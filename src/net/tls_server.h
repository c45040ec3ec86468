// HTTPS for the HTTP server: the server's certificate and key, the
// client-certificate policy and the lowest TLS version, applied through
// libmicrohttpd's GnuTLS support. The policies are those of Go's crypto/tls
// that the Prometheus exporters' web configuration names.
//
// The certificate and key can be replaced while serving (SetCredential):
// each connection takes the credential current when it starts, before its
// handshake, and keeps it until it is closed.
#pragma once

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

namespace net {

enum class ClientAuth {
  kNoClientCert,                // no certificate asked for
  kRequireAnyClientCert,        // a certificate is required, not verified
  kVerifyClientCertIfGiven,     // asked for; one that is sent must verify
  kRequireAndVerifyClientCert,  // required, and must verify
};

enum class TlsVersion { kTls12, kTls13 };

struct TlsServerConfig {
  std::string cert_pem;  // the server's certificate, then any intermediates
  std::string key_pem;   // its private key, unencrypted
  ClientAuth client_auth = ClientAuth::kNoClientCert;
  // The certificates client certificates are verified against; needed by
  // the two verifying policies.
  std::string client_ca_pem;
  TlsVersion min_version = TlsVersion::kTls12;
};

// The certificate chain, its key and the client CAs of one TlsServerConfig,
// loaded into GnuTLS: immutable, shared by the connections that use it.
class TlsCredential {
  struct Made {
    explicit Made() = default;
  };

 public:
  // Fails with GnuTLS's reason when the material cannot be used; the error
  // never quotes the key.
  static util::Expected<std::shared_ptr<const TlsCredential>> Create(const TlsServerConfig& config);
  ~TlsCredential();
  TlsCredential(const TlsCredential&) = delete;
  TlsCredential& operator=(const TlsCredential&) = delete;

  TlsCredential(Made, gnutls_certificate_credentials_t cred) : cred_(cred) {}  // takes cred over

  gnutls_certificate_credentials_t get() const { return cred_; }

 private:
  gnutls_certificate_credentials_t cred_;
};

// What the server hands libmicrohttpd. Holds the key material the daemon
// points into, so it must outlive the daemon.
class TlsServerSetup {
 public:
  // credential: made from config.
  TlsServerSetup(TlsServerConfig config, std::shared_ptr<const TlsCredential> credential);
  ~TlsServerSetup();  // wipes the key from memory
  TlsServerSetup(const TlsServerSetup&) = delete;
  TlsServerSetup& operator=(const TlsServerSetup&) = delete;

  // Appends the daemon options for HTTPS; the flag MHD_USE_TLS goes with them.
  void AppendDaemonOptions(std::vector<MHD_OptionItem>& options) const;

  // Puts the current credential and the client-certificate policy on a new
  // connection's TLS session; called before its handshake starts. Returns
  // what the connection must keep until it is closed (null when the
  // connection was ended instead).
  std::shared_ptr<const void> PrepareConnection(MHD_Connection* connection) const;

  // Connections started from now on are served with credential. Its client
  // CAs should be those the server started with: the client policy stays.
  void SetCredential(std::shared_ptr<const TlsCredential> credential);

 private:
  TlsServerConfig config_;
  std::string priorities_;
  std::atomic<std::shared_ptr<const TlsCredential>> credential_;
};

}  // namespace net
