#include "net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A loopback port that nothing listens on: bound, then closed.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(HttpClientErrors, TransportErrorNamesMethodAndRedactedUrl) {
  std::string url = "http://admin:topsecret@127.0.0.1:" + std::to_string(ClosedPort()) + "/upnp/control";
  auto r = HttpClient().Do(Request{"POST", url, {}, "x"});
  ASSERT_FALSE(r);
  std::string redacted = "http://admin:xxxxx@127.0.0.1:" + url.substr(url.rfind(':') + 1);
  EXPECT_THAT(r.error().message, StartsWith("Post \"" + redacted + "\": "));
  EXPECT_THAT(r.error().message, HasSubstr("onnect"));
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("topsecret")));
  EXPECT_EQ(r.error().message.find('\n'), std::string::npos);
}

// A password written unescaped with a "/" after digits reads as a port;
// the reason then must not name the port either.
TEST(HttpClientErrors, PasswordReadAsPortNotInReason) {
  const std::string port = std::to_string(ClosedPort());
  auto r = HttpClient().Do(Request{"GET", "http://127.0.0.1:" + port + "/5678@h/igddesc.xml", {}, ""});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("Get \"http://127.0.0.1:xxxxx@h/igddesc.xml\": "));
  EXPECT_THAT(r.error().message, HasSubstr("onnect"));
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr(port)));
}

TEST(HttpClientErrors, MalformedUrl) {
  auto r = HttpClient().Do(Request{"GET", "http://[::1/igddesc.xml", {}, ""});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("Get \"http://[::1/igddesc.xml\": "));
}

TEST(HttpClientErrors, UnsupportedScheme) {
  auto r = HttpClient().Do(Request{"GET", "file:///etc/passwd", {}, ""});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("Get \"file:///etc/passwd\": "));
}

}  // namespace
}  // namespace net
