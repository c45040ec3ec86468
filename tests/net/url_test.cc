#include "net/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

TEST(Origin, SchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;  // empty: an error
  } cases[] = {
      {"http://192.168.178.1:49000", "http://192.168.178.1:49000"},
      {"HTTP://Zavrik.Home.Arpa/x?y#z", "http://zavrik.home.arpa:80"},
      {"https://u:p@h", "https://h:443"},
      {"http://[::1]:8/", "http://[::1]:8"},
      {"http://192.168.178.1:49000@127.0.0.1:5/upnp/control/x", "http://127.0.0.1:5"},
      {"http://h:49000/@127.0.0.1:5/x", "http://h:49000"},
      {"http://h:0080/", "http://h:80"},
      {"not a url", ""},
      {"ftp://h/", ""},
      {"http:///x", ""},
      {"http:x", ""},
      {"http://h:65536/", ""},
  };
  for (const Case& c : cases) {
    auto o = net::Origin(c.url);
    EXPECT_EQ(o.value_or(""), c.origin) << c.url;
  }
}

TEST(CheckUrl, HttpOrHttpsUris) {
  EXPECT_TRUE(net::CheckUrl("HTTPS://zavrik.home.arpa:49443/upnp/control/x"));
  for (const char* url : {"ftp://h/", "/upnp/control/x", "http://h/a b", "http://h:1x/"}) {
    auto st = net::CheckUrl(url);
    ASSERT_FALSE(st) << url;
    EXPECT_TRUE(st.error().message.starts_with("parse \"")) << st.error().message;
  }
  // The password stays out of the error.
  auto st = net::CheckUrl("http://u:secret@h/a b");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message.find("secret"), std::string::npos) << st.error().message;
}

TEST(RedactPassword, HidesFromFirstColonToLastAt) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://user:secret@host:49000/x?y#z", "http://user:xxxxx@host:49000/x?y#z"},
      {"http://user:@host", "http://user:xxxxx@host"},
      {"HTTPS://user:secret@host", "HTTPS://user:xxxxx@host"},
      {"//u:p@h", "//u:xxxxx@h"},
      {"http://u:p:q@h", "http://u:xxxxx@h"},
      {"http://u:p@q@h/", "http://u:xxxxx@h/"},
      {"https://user:se@cr:et@host/", "https://user:xxxxx@host/"},
      {"http://u:pa ss@h/", "http://u:xxxxx@h/"},  // unparsable, still hidden
      // "/", "?" or "#" unescaped in the password cut the authority short.
      {"http://admin:se/cret@h:49000/login_sid.lua", "http://admin:xxxxx@h:49000/login_sid.lua"},
      {"http://admin:se?cret@h/x", "http://admin:xxxxx@h/x"},
      {"http://admin:se#cr@t@h", "http://admin:xxxxx@h"},
      {"//admin:a:b/c@h/", "//admin:xxxxx@h/"},
      // Digits before the "/" read as a port: still a password.
      {"http://admin:1234/5678@h:49000/x", "http://admin:xxxxx@h:49000/x"},
      // One or three slashes, backslashes, no slashes, no scheme: curl
      // finds user information in all of them.
      {"http:/admin:secret@h/x", "http:/admin:xxxxx@h/x"},
      {"http:///admin:secret@h/x", "http:///admin:xxxxx@h/x"},
      {"http:\\\\admin:secret@h", "http:\\\\admin:xxxxx@h"},
      {"http:/\\admin:secret@h", "http:/\\admin:xxxxx@h"},
      {"http:admin:secret@h", "http:xxxxx@h"},  // curl: user "http", password "admin:secret"
      {"admin:secret@h:49000/x", "admin:xxxxx@h:49000/x"},
      {"text u:p@host", "text u:xxxxx@host"},
      // An "@" in the path hides the port and path before it as well.
      {"http://host:49000/a:b@c", "http://host:xxxxx@c"},
      {"http://h/a:b@c", "http://h/a:xxxxx@c"},
      // Nothing to hide.
      {"https://user@host/", "https://user@host/"},
      {"http://h:49000/upnp/control/x?a=b:c", "http://h:49000/upnp/control/x?a=b:c"},
      {"http://[fe80::1]:49000/x", "http://[fe80::1]:49000/x"},
      {"http://h/x?mail=a@b&t=1:2", "http://h/x?mail=a@b&t=1:2"},
      {"no url at all", "no url at all"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(net::RedactPassword(c.in), c.out) << c.in;
}

// Every piece of a password, cut at the characters that end a part of a
// URL, is gone from every form a base URL may be written in.
TEST(RedactPassword, NoPieceOfThePasswordInAnyForm) {
  const std::string passwords[] = {"Zq7/Wx9", "83176/64293", "Zq7?Wx9", "Zq7#Wx9", "Zq7@Wx9", "Zq7:Wx9",
                                   "Zq7&W%2Fx", "Z\xc3\xbc/\xc3\x9fx", "Zq7\\Wx9", "Zq7/Wx9?a#b@c:d"};
  const std::string forms[][2] = {
      {"http://admin:", "@h:49000/igddesc.xml"},
      {"https://admin:", "@[::1]:49443/data.lua?sid=1"},
      {"http:/admin:", "@h/x"},
      {"http:///admin:", "@h/x"},
      {"http:\\\\admin:", "@h/x"},
      {"http:admin:", "@h/x"},
      {"//admin:", "@h/x"},
      {"admin:", "@h:49000"},
  };
  for (const std::string& pw : passwords) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= pw.size(); ++i) {
      if (i == pw.size() || std::string_view("/?#@:&\\").find(pw[i]) != std::string_view::npos) {
        if (i - from >= 2) pieces.push_back(pw.substr(from, i - from));
        from = i + 1;
      }
    }
    for (const auto& form : forms) {
      const std::string url = form[0] + pw + form[1];
      for (const std::string& shown : {net::RedactPassword(url), net::RedactUrl(url)}) {
        for (const std::string& piece : pieces) EXPECT_EQ(shown.find(piece), std::string::npos) << url << " -> " << shown;
      }
    }
  }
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
      // An "@" in the query after a ":": the password's hidden part takes
      // the "?", and what follows the "@" is still looked at.
      {"http://h:80/data.lua?x=a@b&sid=S3cr3t", "http://h:xxxxx@b&sid=xxxxx"},
      {"http://h:80/login_sid.lua?user=a@b&response=C-0123", "http://h:xxxxx@b&response=xxxxx"},
      {"http://u:p@h/data.lua?x=a@b&sid=S&page=1", "http://u:xxxxx@b&sid=xxxxx&page=1"},
      // The hidden part took the start of a session id: its rest goes too.
      {"http://h:80/data.lua?sid=S1@S2&page=1", "http://h:xxxxx@xxxxx&page=1"},
      {"http://h:80/p?response=R1@R2#f", "http://h:xxxxx@xxxxx#f"},
      // The hidden part takes a whole session id: nothing more goes.
      {"http://h:80/data.lua?sid=S&mail=a@b", "http://h:xxxxx@b"},
      // A session id behind a "?" or "&" outside the query is hidden too.
      {"http://h/p&sid=S/q?x=1", "http://h/p&sid=xxxxx"},
      {"http://h/p?x=1#a&response=R", "http://h/p?x=1#a&response=xxxxx"},
      {"http://h/p?a=b?sid=S&c", "http://h/p?a=b?sid=xxxxx&c"},
  };
  for (const Case& c : cases) {
    const std::string shown = net::RedactUrl(c.in);
    EXPECT_EQ(shown, c.out) << c.in;
    EXPECT_EQ(net::RedactUrl(shown), shown) << c.in;
  }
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
