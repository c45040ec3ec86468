// Basic authentication of a request's Authorization header, against one
// user at bcrypt's lowest cost. Only the exact credentials may pass,
// whatever else the header holds; and base64 must round-trip both ways.
#include <crypt.h>

#include <memory>
#include <string>

#include "fuzz_util.h"
#include "net/basic_auth.h"
#include "util/ascii.h"
#include "util/base64.h"

namespace {

const net::BasicAuth& Auth() {
  static const std::shared_ptr<const net::BasicAuth> auth = [] {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt);
    auto data = std::make_unique<crypt_data>();
    std::string hash = crypt_rn("s3cret", salt, data.get(), sizeof *data);
    return *net::BasicAuth::Create({{"prometheus", hash}}, "zavrik_exporter");
  }();
  return *auth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header = fuzz::Text(data, size);

  if (Auth().Allows(header)) {
    std::string_view token = header.substr(5);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    FUZZ_CHECK(util::EqualFoldAscii(header.substr(0, 5), "Basic"), fuzz::Shown(header));
    FUZZ_CHECK(util::Base64Decode(token) == std::string("prometheus:s3cret"), fuzz::Shown(header));
  }

  const std::string bytes(header);
  FUZZ_CHECK(util::Base64Decode(util::Base64Encode(bytes)) == bytes, fuzz::Shown(header));
  if (const auto decoded = util::Base64Decode(header)) {
    FUZZ_CHECK(util::Base64Encode(*decoded) == header, "accepted base64 that is not canonical: " + fuzz::Shown(header));
  }
  return 0;
}
