// A WWW-Authenticate challenge read, remembered by a digest session and
// answered for a control URL. Input: the header value on the first line;
// then, when present, the user name on a line and the password.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "upnp_model.h"
#include "util/ascii.h"
#include "zavrik_upnp/digest.h"

namespace {

const zavrik_upnp::Action& TheAction() {
  static fuzz::Model* model = [] {
    auto* m = new fuzz::Model();
    auto& a = m->service().Actions["GetGenericHostEntry"];
    a.service = &m->service();
    a.Name = "GetGenericHostEntry";
    return m;
  }();
  return model->service().Actions.begin()->second;
}

bool IsLowerHex(std::string_view s) {
  return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The parameter names of an Authorization value read as a server reads it:
// quoted strings (with their escapes) and tokens, separated by commas.
std::vector<std::string> ParamNames(std::string_view h) {
  std::vector<std::string> names;
  h.remove_prefix(std::string_view("Digest ").size());
  while (!h.empty()) {
    const std::size_t eq = h.find('=');
    if (eq == std::string_view::npos) return {};
    names.emplace_back(h.substr(0, eq));
    h.remove_prefix(eq + 1);
    if (h.starts_with('"')) {
      std::size_t i = 1;
      while (i < h.size() && h[i] != '"') i += h[i] == '\\' ? 2 : 1;
      if (i >= h.size()) return {};
      h.remove_prefix(i + 1);
    } else {
      h.remove_prefix(std::min(h.find(','), h.size()));
    }
    if (h.empty()) break;
    if (!h.starts_with(", ")) return {};
    h.remove_prefix(2);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::Text(data, size);
  const std::string_view challenge = fuzz::TakeLine(in);
  std::string_view user = fuzz::TakeLine(in);
  std::string_view password = in;
  if (user.empty()) user = "admin";
  if (password.empty()) password = "secret";

  auto parsed = zavrik_upnp::ParseDigestChallenge(challenge);

  // The session remembers exactly what the parser accepts, and counts on
  // under one nonce.
  zavrik_upnp::DigestSession session;
  auto first = session.Replace(challenge);
  FUZZ_CHECK(first.has_value() == parsed.has_value(), fuzz::Shown(challenge));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message.empty(), "an error without a reason");
    FUZZ_CHECK(!session.Next().has_value(), "a refused challenge is remembered");
    return 0;
  }
  FUZZ_CHECK(challenge.size() <= zavrik_upnp::kMaxDigestChallenge, std::to_string(challenge.size()));
  FUZZ_CHECK(parsed->qop == "auth" && parsed->algorithm == "MD5", fuzz::Shown(challenge));
  auto second = session.Replace(challenge);
  FUZZ_CHECK(first->nc == 1 && second && second->nc == 2, fuzz::Shown(challenge));
  auto next = session.Next();
  FUZZ_CHECK(next && next->nc == 3 && next->generation == second->generation, fuzz::Shown(challenge));
  session.Forget(next->generation);
  FUZZ_CHECK(!session.Next().has_value(), "a forgotten challenge is still sent");

  auto auth = getDigestAuthHeader(TheAction(), *parsed, first->nc, user, password);
  if (!auth) {
    FUZZ_CHECK(!auth.error().message.empty(), "an error without a reason");
    return 0;
  }
  FUZZ_CHECK(auth->starts_with("Digest username=\""), *auth);
  const std::size_t at = auth->rfind(", response=\"");
  FUZZ_CHECK(at != std::string::npos, *auth);
  const std::string_view response = std::string_view(*auth).substr(at + 12, 32);
  FUZZ_CHECK(response.size() == 32 && IsLowerHex(response), *auth);
  FUZZ_CHECK(auth->find(", nc=00000001, qop=auth, response=") != std::string::npos, *auth);
  // Nothing from the router or the user adds, ends or breaks a parameter.
  FUZZ_CHECK(util::IsFieldValueText(*auth), fuzz::Shown(*auth));
  const std::vector<std::string> want = {"username", "realm", "nonce",    "uri",      "cnonce",
                                         "nc",       "qop",   "response", "algorithm"};
  FUZZ_CHECK(ParamNames(*auth) == want, fuzz::Shown(*auth));
  return 0;
}
