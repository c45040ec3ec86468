#include "net/url.h"

#include <gtest/gtest.h>

#include "net/status_text.h"

namespace net {
namespace {

TEST(RedactPassword, Table) {
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://user:secret@host:49000/path", "http://user:xxxxx@host:49000/path"},
      {"https://user:se@cr:et@host/", "https://user:xxxxx@host/"},
      {"http://user@host/path", "http://user@host/path"},
      {"http://host/a@b:c", "http://host/a@b:c"},
      {"http://u:p@host", "http://u:xxxxx@host"},
      {"http://u:@host", "http://u:xxxxx@host"},
      {"no scheme u:p@host", "no scheme u:p@host"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactPassword(c.url), c.want) << c.url;
}

TEST(StatusText, KnownAndUnknown) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(401), "Unauthorized");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(500), "Internal Server Error");
  EXPECT_EQ(StatusText(503), "Service Unavailable");
  EXPECT_EQ(StatusText(299), "");
  EXPECT_EQ(StatusText(0), "");
  EXPECT_EQ(StatusText(999), "");
}

}  // namespace
}  // namespace net
