// The HTTP client against a router that serves https with a self-signed
// certificate (the simulator behind a TLS front): refused against the
// system's roots, accepted against the router's own certificate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "net/test_pki.h"
#include "net/tls_front.h"
#include "router-sim/router_sim.h"

namespace net {
namespace {

using ::testing::HasSubstr;

class HttpClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    front_ = std::make_unique<testing_tls::TlsFront>(sim_.Port(), router_);
  }

  std::string Url() const { return front_->BaseURL() + "/igddesc.xml"; }

  router_sim::RouterSim sim_;
  // As routers ship it: self-signed, naming the address it is reached at.
  testing_tls::Pem router_ = testing_tls::MakeCert({.common_name = "zavrik", .sans = "IP:127.0.0.1"});
  std::unique_ptr<testing_tls::TlsFront> front_;
};

TEST_F(HttpClientTlsTest, SelfSignedRouterNeedsItsCertificate) {
  HttpClient system_roots;
  auto refused = system_roots.Do(Request{"GET", Url(), {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Get \"" + Url() +
                "\": server certificate verification failed: The certificate is NOT trusted. The certificate issuer "
                "is unknown.");

  HttpClient trusting({.ca_pem = router_.cert});
  auto r = trusting.Do(Request{"GET", Url(), {}, {}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_THAT(r->body, HasSubstr("<root"));

  // Another certificate does not stand in for the router's, and the
  // system's roots are not consulted beside the given ones.
  testing_tls::TestPki pki;
  HttpClient other({.ca_pem = pki.ca.cert + pki.server.cert});
  auto wrong = other.Do(Request{"GET", Url(), {}, {}});
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error().message, HasSubstr("server certificate verification failed"));
}

// Routers with different certificates share one connection pool: a
// connection (or TLS session) verified against one client's certificates
// is never reused by a client that does not trust them.
TEST_F(HttpClientTlsTest, ClientsOfOnePoolKeepTheirOwnCertificates) {
  auto pool = std::make_shared<ConnectionPool>();
  HttpClient system_roots({}, pool);
  HttpClient trusting({.ca_pem = router_.cert}, pool);
  EXPECT_FALSE(system_roots.Do(Request{"GET", Url(), {}, {}}));
  for (int i = 0; i < 2; ++i) {
    auto r = trusting.Do(Request{"GET", Url(), {}, {}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    auto refused = system_roots.Do(Request{"GET", Url(), {}, {}});
    ASSERT_FALSE(refused) << "a connection the other client verified was reused";
    EXPECT_THAT(refused.error().message, HasSubstr("certificate verification failed"));
  }
}

TEST_F(HttpClientTlsTest, TheRouterMustBeReachedByTheNameItsCertificateHolds) {
  testing_tls::Pem elsewhere = testing_tls::MakeCert({.common_name = "zavrik", .sans = "DNS:zavrik.home.arpa"});
  testing_tls::TlsFront front(sim_.Port(), elsewhere);
  HttpClient trusting({.ca_pem = elsewhere.cert});
  auto r = trusting.Do(Request{"GET", front.BaseURL() + "/igddesc.xml", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("127.0.0.1"));
  EXPECT_THAT(r.error().message, HasSubstr("subject name"));
}

}  // namespace
}  // namespace net
