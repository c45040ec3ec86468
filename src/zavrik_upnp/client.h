// The TR-064 client of one router: loads its model (model.h) from the
// router's base URL and invokes the model's actions there with the
// router's account, answering its digest challenges. The model stays
// read-only and names no router; what is the router's own (its base URL,
// its last challenge and nonce count) lives here, the mutable part
// guarding itself, so any number of threads call at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "net/credentials.h"
#include "net/http_client.h"
#include "net/request_budget.h"
#include "util/error.h"
#include "zavrik_upnp/description.h"
#include "zavrik_upnp/digest.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/result.h"

namespace zavrik_upnp {

class Client {
 public:
  // The router at baseurl (the TR-064 base URL as configured, to which
  // the documents' paths are appended); credentials null: no account (a
  // challenge is then an error).
  Client(net::HttpClient http, std::string baseurl, std::shared_ptr<const net::Credentials> credentials);

  // The router's model, over this client's HTTP settings, up to at_once
  // requests at a time, shared through models when that is given
  // (description.h).
  util::Expected<std::shared_ptr<const Root>> LoadServices(const DescriptionNames& names = {}, std::size_t at_once = 1,
                                                           ModelCache* models = nullptr) const;

  // Invokes action on the router (with at most one input argument). After
  // the router's first challenge every request carries an Authorization of
  // its own; a 401 replaces the challenge and the request is sent once
  // more. A 401 to that repeated request, fresh credentials refused, fails
  // with "NAME: Unauthorized (401)" of kind util::ErrorKind::kUnauthenticated,
  // unless other calls were in flight meanwhile: their counts may have
  // reached the router first, which a router that wants counts in order
  // refuses; then it is sent a third time under the newest challenge.
  // With a budget, both requests carry it (net::Request::budget): their
  // time limits shrink to the time left, and a spent budget fails them
  // unsent.
  util::Expected<Result> Call(const Action& action, const std::optional<ActionArgument>& arg = std::nullopt,
                              net::RequestBudget* budget = nullptr);

  const net::HttpClient& Http() const { return http_; }
  const std::string& BaseURL() const { return baseurl_; }

 private:
  std::string_view Username() const;
  std::string_view Password() const;

  net::HttpClient http_;
  const std::string baseurl_;
  std::shared_ptr<const net::Credentials> credentials_;
  DigestSession digest_;
  std::atomic<int> in_flight_{0};  // calls under way
};

}  // namespace zavrik_upnp
