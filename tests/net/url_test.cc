#include "net/url.h"

#include <gtest/gtest.h>

#include "net/status_text.h"

namespace {

TEST(ReferenceHost, Hosts) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://zavrik.home.arpa:49000", "zavrik.home.arpa"},
      {"http://zavrik.home.arpa", "zavrik.home.arpa"},
      {"https://user:secret@[fe80::1]:49443/path", "fe80::1"},
      {"http://[::1]", "::1"},
      {"http://admin@192.168.178.1:49000/", "192.168.178.1"},
      {"http://h:", "h"},  // a lone ":" is an empty port
      {"//host:80/x", "host"},
      {"http://h%41st/", "hAst"},
      {"http://[v1.x]/", "v1.x"},
      // No authority: no host.
      {"zavrik.home.arpa:49000", ""},
      {"/relative/path", ""},
      {"", ""},
      {"mailto:a@b", ""},
  };
  for (const Case& c : cases) {
    auto host = net::ReferenceHost(c.url);
    ASSERT_TRUE(host.has_value()) << c.url << ": " << host.error().message;
    EXPECT_EQ(*host, c.host) << c.url;
  }
}

TEST(ReferenceHost, Rejects) {
  for (const char* url : {
           "http://h/\x01",         // control character
           "http://h/%zz",          // invalid percent-escape
           "http://h:abc",          // non-numeric port
           "http://u:p@h:12x/",     // port with trailing junk
           "http://[::1]x/",        // junk after an IPv6 literal
           "a:b/c:d e",             // space
           "1a:b",                  // first segment with ":" and no scheme
           "http://[::1",           // unclosed literal
       }) {
    auto host = net::ReferenceHost(url);
    EXPECT_FALSE(host.has_value()) << url;
    if (!host) {
      EXPECT_FALSE(host.error().message.empty()) << url;
    }
  }
}

TEST(RedactPassword, ReplacesOnlyThePassword) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:secret@host:49000/x?y#z", "http://user:xxxxx@host:49000/x?y#z"},
      {"http://user:@host", "http://user:xxxxx@host"},
      {"https://user@host/", "https://user@host/"},
      {"http://host:49000/a:b@c", "http://host:49000/a:b@c"},
      {"//u:p@h", "//u:xxxxx@h"},
      {"http://u:p:q@h", "http://u:xxxxx@h"},
      {"http://u:p@q@h/", "http://u:xxxxx@h/"},
      {"https://user:se@cr:et@host/", "https://user:xxxxx@host/"},
      {"no scheme u:p@host", "no scheme u:p@host"},
      {"http://u:pa ss@h/", "http://u:xxxxx@h/"},  // unparsable, still hidden
      // "/", "?" or "#" unescaped in the password cut the authority short.
      {"http://admin:se/cret@h:49000/login_sid.lua", "http://admin:xxxxx@h:49000/login_sid.lua"},
      {"http://admin:se?cret@h/x", "http://admin:xxxxx@h/x"},
      {"http://admin:se#cr@t@h", "http://admin:xxxxx@h"},
      {"//admin:a:b/c@h/", "//admin:xxxxx@h/"},
      {"http://[::1]:80/a:b@c", "http://[::1]:80/a:b@c"},
      {"http://h:/a:b@c", "http://h:/a:b@c"},
      {"http://h/a:b@c", "http://h/a:b@c"},
      {"no url at all", "no url at all"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(net::RedactPassword(c.in), c.out) << c.in;
}

TEST(RedactUrl, HidesPasswordSessionIdAndLoginResponse) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://u:p@h/data.lua?sid=791c6a6370d6fcd6&page=x", "http://u:xxxxx@h/data.lua?sid=xxxxx&page=x"},
      {"http://h/login_sid.lua?response=abc-0123&user=admin", "http://h/login_sid.lua?response=xxxxx&user=admin"},
      {"http://h/p?page=1&sid=&x#sid=frag", "http://h/p?page=1&sid=xxxxx&x#sid=frag"},
      {"http://h/p?sids=1&xsid=2", "http://h/p?sids=1&xsid=2"},
      {"http://h/login_sid.lua", "http://h/login_sid.lua"},
  };
  for (const Case& c : cases) EXPECT_EQ(net::RedactUrl(c.in), c.out) << c.in;
}

TEST(StatusText, KnownAndUnknown) {
  EXPECT_EQ(net::StatusText(200), "OK");
  EXPECT_EQ(net::StatusText(401), "Unauthorized");
  EXPECT_EQ(net::StatusText(404), "Not Found");
  EXPECT_EQ(net::StatusText(500), "Internal Server Error");
  EXPECT_EQ(net::StatusText(503), "Service Unavailable");
  EXPECT_EQ(net::StatusText(299), "");
  EXPECT_EQ(net::StatusText(0), "");
  EXPECT_EQ(net::StatusText(999), "");
}

}  // namespace
