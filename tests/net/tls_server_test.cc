// The HTTP server with HTTPS and basic authentication, against libcurl as
// the scraper: credentials, client-certificate policies, TLS versions and
// plain HTTP sent to the TLS port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/bcrypt_hash.h"
#include "net/http_server.h"
#include "net/raw_http.h"
#include "net/test_pki.h"
#include "net/tls_client.h"
#include "util/base64.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using testing_tls::Fetch;
using testing_tls::FetchOptions;
using testing_tls::Pem;

// Stands in for a collection pass: counts the requests it answers.
class CountingHandler final : public HttpHandler {
 public:
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    ++passes;
    (void)response.Write("metrics\n");
  }
  std::atomic<int> passes{0};
};

// The parameter: how many connections are served by a thread each (the
// default, or none: every connection in epoll).
class TlsServerTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  std::unique_ptr<HttpServer> Start(HttpServerOptions options) {
    options.threaded_connections = GetParam();
    auto server = HttpServer::Start("127.0.0.1:0", {{"/metrics", handler_}}, std::move(options));
    EXPECT_TRUE(server) << server.error().message;
    return server ? std::move(*server) : nullptr;
  }
  TlsServerConfig Tls(ClientAuth client_auth = ClientAuth::kNoClientCert) const {
    TlsServerConfig tls{pki_.server.cert, pki_.server.key, client_auth, {}, TlsVersion::kTls12};
    if (client_auth != ClientAuth::kNoClientCert) tls.client_ca_pem = pki_.ca.cert;
    return tls;
  }
  static std::string Url(const HttpServer& server, std::string_view path = "/metrics") {
    return "https://127.0.0.1:" + std::to_string(server.port()) + std::string(path);
  }
  FetchOptions Trusting() const { return {.ca_pem = pki_.ca.cert}; }

  testing_tls::TestPki pki_;
  std::shared_ptr<CountingHandler> handler_ = std::make_shared<CountingHandler>();
};

INSTANTIATE_TEST_SUITE_P(Threaded, TlsServerTest, ::testing::Values(kThreadedConnections, 0u),
                         [](const auto& info) { return info.param == 0 ? std::string("AllInEpoll") : "Default"; });

TEST_P(TlsServerTest, AnswersOnlyWithValidCredentials) {
  auto auth = BasicAuth::Create({{"prometheus", testing_auth::BcryptHash("s3cret")}}, "zavrik_exporter");
  ASSERT_TRUE(auth);
  auto server = Start({.tls = Tls(), .basic_auth = *auth});
  ASSERT_NE(server, nullptr);

  FetchOptions right = Trusting();
  right.authorization = "Basic " + util::Base64Encode("prometheus:s3cret");
  for (int i = 0; i < 2; ++i) {  // the second from the remembered check
    testing_tls::Fetched ok = Fetch(Url(*server), right);
    EXPECT_EQ(ok.status, 200) << ok.error;
    EXPECT_EQ(ok.body, "metrics\n");
  }
  EXPECT_EQ(handler_->passes, 2);

  const std::string refused[] = {
      "",  // none
      "Basic " + util::Base64Encode("prometheus:wrong"),
      "Basic " + util::Base64Encode("grafana:s3cret"),
      "Basic !",
      "Digest username=\"prometheus\"",
  };
  for (const std::string& authorization : refused) {
    FetchOptions o = Trusting();
    o.authorization = authorization;
    for (std::string_view path : {"/metrics", "/other"}) {
      testing_tls::Fetched r = Fetch(Url(*server, path), o);
      EXPECT_EQ(r.status, 401) << authorization << r.error;
      EXPECT_THAT(r.headers, HasSubstr("WWW-Authenticate: Basic realm=\"zavrik_exporter\"\r\n"));
      EXPECT_EQ(r.body, "Unauthorized\n");
    }
  }
  EXPECT_EQ(handler_->passes, 2);  // no pass for a refused request
  // A right password after wrong ones still counts.
  EXPECT_EQ(Fetch(Url(*server), right).status, 200);
}

TEST_P(TlsServerTest, PlainHttpToTheTlsPortGetsNoAnswer) {
  auto server = Start({.tls = Tls()});
  ASSERT_NE(server, nullptr);
  testing_http::RawConnection plain(server->port());
  ASSERT_TRUE(plain.connected());
  testing_http::RawAnswer a = plain.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(handler_->passes, 0);
  // Curl's plain-HTTP view of it is a failure too, and TLS still serves.
  EXPECT_NE(Fetch("http://127.0.0.1:" + std::to_string(server->port()) + "/metrics").status, 200);
  EXPECT_EQ(Fetch(Url(*server), Trusting()).status, 200);
  EXPECT_EQ(handler_->passes, 1);
}

TEST_P(TlsServerTest, HalfOpenHandshakesAreClosed) {
  HttpServerOptions options{.tls = Tls()};
  options.head_timeout = std::chrono::milliseconds(300);
  auto server = Start(std::move(options));
  ASSERT_NE(server, nullptr);
  // The first bytes of a TLS 1.2 ClientHello record, and then nothing.
  testing_http::RawConnection half(server->port());
  ASSERT_TRUE(half.connected());
  const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
  ASSERT_EQ(::send(half.fd(), hello, sizeof hello, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hello));
  const timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(half.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  const ssize_t n = ::recv(half.fd(), &byte, 1, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "still open after 30 s";
  EXPECT_EQ(Fetch(Url(*server), Trusting()).status, 200);
}

TEST_P(TlsServerTest, ClientCertificatePolicies) {
  struct Cert {
    const char* name;
    const Pem* pem;
  } none{"no certificate", nullptr}, valid{"a valid certificate", &pki_.client},
      expired{"an expired certificate", &pki_.expired_client}, foreign{"another CA's certificate", &pki_.foreign_client},
      server_cert{"a server certificate", &pki_.server};
  struct Case {
    ClientAuth policy;
    const char* policy_name;
    Cert cert;
    bool served;
  } cases[] = {
      {ClientAuth::kNoClientCert, "NoClientCert", none, true},
      {ClientAuth::kRequireAnyClientCert, "RequireAnyClientCert", none, false},
      {ClientAuth::kRequireAnyClientCert, "RequireAnyClientCert", foreign, true},  // not verified
      {ClientAuth::kRequireAnyClientCert, "RequireAnyClientCert", expired, true},
      {ClientAuth::kVerifyClientCertIfGiven, "VerifyClientCertIfGiven", none, true},
      {ClientAuth::kVerifyClientCertIfGiven, "VerifyClientCertIfGiven", valid, true},
      {ClientAuth::kVerifyClientCertIfGiven, "VerifyClientCertIfGiven", expired, false},
      {ClientAuth::kVerifyClientCertIfGiven, "VerifyClientCertIfGiven", foreign, false},
      {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert", none, false},
      {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert", valid, true},
      {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert", expired, false},
      {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert", foreign, false},
      // Its key purpose is serving, not client authentication.
      {ClientAuth::kRequireAndVerifyClientCert, "RequireAndVerifyClientCert", server_cert, false},
  };
  for (const Case& c : cases) {
    for (const long tls_max : {CURL_SSLVERSION_MAX_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_3}) {
      auto server = Start({.tls = Tls(c.policy)});
      ASSERT_NE(server, nullptr);
      FetchOptions o = Trusting();
      o.client_cert = c.cert.pem;
      o.tls_max = tls_max;
      handler_->passes = 0;
      testing_tls::Fetched r = Fetch(Url(*server), o);
      const std::string label = std::string(c.policy_name) + ", " + c.cert.name +
                                (tls_max == CURL_SSLVERSION_MAX_TLSv1_2 ? ", TLS 1.2" : ", TLS 1.3");
      if (c.served) {
        EXPECT_EQ(r.status, 200) << label << ": " << r.error;
        EXPECT_EQ(handler_->passes, 1) << label;
      } else {
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(handler_->passes, 0) << label;
      }
    }
  }
}

TEST_P(TlsServerTest, MinimumVersion) {
  TlsServerConfig tls13 = Tls();
  tls13.min_version = TlsVersion::kTls13;
  auto server = Start({.tls = tls13});
  ASSERT_NE(server, nullptr);
  FetchOptions old = Trusting();
  old.tls_max = CURL_SSLVERSION_MAX_TLSv1_2;
  EXPECT_EQ(Fetch(Url(*server), old).status, 0);
  EXPECT_EQ(Fetch(Url(*server), Trusting()).status, 200);

  auto default_server = Start({.tls = Tls()});
  ASSERT_NE(default_server, nullptr);
  EXPECT_EQ(Fetch(Url(*default_server), old).status, 200);
}


// A connection holds the credential it started with: swapped out, the old
// one lives on until that connection is closed, then it is freed.
TEST_P(TlsServerTest, AnOpenConnectionKeepsItsCredentialUntilItCloses) {
  auto server = Start({.tls = Tls()});
  ASSERT_NE(server, nullptr);
  auto first = TlsCredential::Create(Tls());
  auto second = TlsCredential::Create(Tls());
  ASSERT_TRUE(first && second);
  server->SetTlsCredential(*first);
  const std::weak_ptr<const TlsCredential> old = *first;
  first->reset();
  const auto until = [](const auto& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };

  auto open = std::make_unique<testing_http::RawConnection>(server->port());
  ASSERT_TRUE(until([&] { return server->held().waiting == 1; }));
  server->SetTlsCredential(*second);
  EXPECT_FALSE(old.expired());
  EXPECT_EQ(Fetch(Url(*server), Trusting()).status, 200);
  EXPECT_FALSE(old.expired());
  open.reset();
  EXPECT_TRUE(until([&] { return old.expired(); }));
}

// A renewed certificate and key swapped in while handshakes run: every
// connection is served with one whole pair, the client policy holds with
// either (the client CAs go with the pair), and once the swaps end new
// connections get the last one.
TEST_P(TlsServerTest, ConcurrentHandshakesWhileTheCertificateIsSwapped) {
  const Pem renewed = testing_tls::MakeCert({.common_name = "127.0.0.1", .sans = "IP:127.0.0.1"}, &pki_.foreign_ca);
  TlsServerConfig next = Tls(ClientAuth::kRequireAndVerifyClientCert);
  auto server = Start({.tls = next});
  ASSERT_NE(server, nullptr);
  next.cert_pem = renewed.cert;
  next.key_pem = renewed.key;
  auto a = TlsCredential::Create(Tls(ClientAuth::kRequireAndVerifyClientCert));
  auto b = TlsCredential::Create(next);
  ASSERT_TRUE(a && b);
  FetchOptions either{.ca_pem = pki_.ca.cert + pki_.foreign_ca.cert, .client_cert = &pki_.client};
  ASSERT_EQ(Fetch(Url(*server), either).status, 200);

  std::atomic<int> served{0};
  std::vector<std::jthread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 10; ++i) served += Fetch(Url(*server), either).status == 200;
    });
  }
  for (int i = 0; i < 200; ++i) {
    server->SetTlsCredential(i % 2 == 0 ? *b : *a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  clients.clear();
  EXPECT_EQ(served, 40);

  server->SetTlsCredential(*b);
  FetchOptions old_ca = either, new_ca = either;
  old_ca.ca_pem = pki_.ca.cert;
  new_ca.ca_pem = pki_.foreign_ca.cert;
  EXPECT_EQ(Fetch(Url(*server), old_ca).status, 0);
  EXPECT_EQ(Fetch(Url(*server), new_ca).status, 200);
  new_ca.client_cert = &pki_.foreign_client;  // the client CA is still the old one
  EXPECT_EQ(Fetch(Url(*server), new_ca).status, 0);
}

}  // namespace
}  // namespace net
