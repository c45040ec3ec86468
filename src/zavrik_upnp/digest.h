// HTTP digest authentication (RFC 2617, MD5, qop "auth") of SOAP calls: the
// router's challenge as this client reads it, and the state one router's
// calls share, the challenge it sent last with the nonce count used under
// it.
//
// A remembered challenge is forgotten when a request that carried it is
// refused for another reason than a 401; its nonce's count is kept, in case
// the router sends the same nonce again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/mutex.h"

namespace zavrik_upnp {

struct Action;

// A WWW-Authenticate value longer than this is refused rather than
// remembered: routers send about a hundred bytes, and every later request
// would carry whatever the challenge holds.
inline constexpr std::size_t kMaxDigestChallenge = 4096;

struct DigestChallenge {
  std::string realm;
  std::string nonce;
  std::string qop;        // "auth"
  std::string algorithm;  // "MD5"
};

// wwwAuth as a challenge this client can answer: "Digest " and parameters
// split at every comma, each at its first "=", quotes and blanks trimmed;
// algorithm MD5 (or none), qop exactly "auth"; a realm and a nonce that go
// back between double quotes as they are (no `"`, `\` or control character
// but the tab).
util::Expected<DigestChallenge> ParseDigestChallenge(std::string_view wwwAuth);

// The Authorization value for a request to action's control URL under
// challenge c with nonce count nc, with a fresh cnonce. A user name or
// control URL that cannot go between double quotes as it is (`"`, `\` or a
// control character but the tab) is an error.
util::Expected<std::string> getDigestAuthHeader(const Action& action, const DigestChallenge& c, std::uint32_t nc,
                                                std::string_view username, std::string_view password);

// What one request is authorized with: the remembered challenge, the next
// nonce count under it, and which challenge that was.
struct DigestTicket {
  DigestChallenge challenge;
  std::uint32_t nc = 0;
  std::uint64_t generation = 0;
};

// The digest state of one router, shared by every call to it from any
// thread. Once a 401 has brought a challenge, every request carries an
// Authorization computed from it with the next nonce count (counts restart
// at 1 for a new nonce); a later 401 replaces it.
class DigestSession {
 public:
  // For the next request: nothing before the first challenge.
  std::optional<DigestTicket> Next();

  // Replaces the challenge by the one of a 401 and takes its next count.
  // A challenge that cannot be answered (or is too long) is an error and
  // leaves nothing remembered.
  util::Expected<DigestTicket> Replace(std::string_view wwwAuth);

  // Forgets the challenge if it is still the one generation names: a
  // request that carried it was refused for another reason than a 401.
  void Forget(std::uint64_t generation);

 private:
  util::Mutex mu_;
  std::optional<DigestChallenge> challenge_ GUARDED_BY(mu_);  // sent with every request
  std::string counted_nonce_ GUARDED_BY(mu_);  // the nonce nc_ counts for, kept when forgotten
  std::uint32_t nc_ GUARDED_BY(mu_) = 0;  // last count given out for counted_nonce_
  std::uint64_t generation_ GUARDED_BY(mu_) = 0;  // counts replacements
};

}  // namespace zavrik_upnp
