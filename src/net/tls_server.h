// HTTPS for the HTTP server: the server's certificate and key, the
// client-certificate policy and the lowest TLS version, applied through
// libmicrohttpd's GnuTLS support. The policies are those of Go's crypto/tls
// that the Prometheus exporters' web configuration names.
#pragma once

#include <microhttpd.h>

#include <string>
#include <vector>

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

// What the server hands libmicrohttpd. Holds the key material the daemon
// points into, so it must outlive the daemon.
class TlsServerSetup {
 public:
  explicit TlsServerSetup(TlsServerConfig config);
  ~TlsServerSetup();  // wipes the key from memory
  TlsServerSetup(const TlsServerSetup&) = delete;
  TlsServerSetup& operator=(const TlsServerSetup&) = delete;

  // Appends the daemon options for HTTPS; the flag MHD_USE_TLS goes with them.
  void AppendDaemonOptions(std::vector<MHD_OptionItem>& options) const;

  // Puts the client-certificate policy on a new connection's TLS session;
  // called before its handshake starts.
  void PrepareConnection(MHD_Connection* connection) const;

 private:
  TlsServerConfig config_;
  std::string priorities_;
};

}  // namespace net
