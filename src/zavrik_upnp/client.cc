// Invoking an action: the SOAP exchange with at most one digest challenge.
#include "zavrik_upnp/client.h"

#include <optional>

#include "net/status_text.h"
#include "zavrik_upnp/description.h"
#include "zavrik_upnp/soap.h"

namespace zavrik_upnp {

namespace {

// Takes the answer as it arrives: a 200 body is parsed token by token, a 500
// body kept for the fault, any other body dropped.
class CallSink : public net::BodySink {
 public:
  explicit CallSink(const Action& a) : soap_(a) {}

  util::Status OnHead(const net::ResponseHead& head) override {
    status_ = head.status;
    return {};
  }
  util::Status OnBody(std::string_view chunk) override {
    if (status_ == 200) {
      auto st = soap_.Feed(chunk);
      if (!st) parse_failed_ = true;
      return st;
    }
    if (status_ == 500) fault_body_.append(chunk);
    return {};
  }

  // A failed transfer that the SOAP parser ended: its error is the call's.
  bool parse_failed() const { return parse_failed_; }
  util::Expected<zavrik_upnp::Result> Finish() { return soap_.Finish(); }
  const std::string& fault_body() const { return fault_body_; }

 private:
  int status_ = 0;
  SoapResponseParser soap_;
  bool parse_failed_ = false;
  std::string fault_body_;
};

util::Error Wrapped(const Action& a, const std::string& text) { return util::Error{a.Name + ": " + text}; }

// A request that carried an Authorization and was refused for a reason of
// its own (malformed, too large, forbidden; or lost in transport, see
// Call): the challenge may be what the router objects to, so it is not
// kept. A 404 or a failed action (500) says nothing about the credentials.
bool RefusedForAnotherReason(int status) {
  return status >= 400 && status < 500 && status != 401 && status != 404;
}

}  // namespace

Client::Client(net::HttpClient http, std::string baseurl, std::shared_ptr<const net::Credentials> credentials)
    : http_(std::move(http)), baseurl_(std::move(baseurl)), credentials_(std::move(credentials)) {}

std::string_view Client::Username() const { return credentials_ ? credentials_->Username : std::string_view(); }
std::string_view Client::Password() const { return credentials_ ? credentials_->Password : std::string_view(); }

util::Expected<std::shared_ptr<const Root>> Client::LoadServices(const DescriptionNames& names, std::size_t at_once,
                                                                 ModelCache* models) const {
  return zavrik_upnp::LoadServices(http_, baseurl_, names, at_once, models);
}

util::Expected<Result> Client::Call(const Action& action, const std::optional<ActionArgument>& arg,
                                    net::RequestBudget* budget) {
  DigestSession& digest = digest_;
  ++in_flight_;
  const struct Ended {
    std::atomic<int>& n;
    ~Ended() { --n; }
  } ended{in_flight_};
  auto req = createCallHTTPRequest(baseurl_, action, arg);
  if (!req) return std::unexpected(req.error());
  req->budget = budget;
  std::optional<DigestTicket> sent = digest.Next();
  if (sent) {
    auto auth = getDigestAuthHeader(action, sent->challenge, sent->nc, Username(), Password());
    if (!auth) return std::unexpected(Wrapped(action, auth.error().message));
    req->headers.push_back({"Authorization", std::move(*auth)});
  }

  // A request that failed because the budget ran out says nothing about
  // the challenge: it is kept.
  const auto cut_by_budget = [budget, cuts = budget != nullptr ? budget->Cuts() : 0] {
    return budget != nullptr && budget->Cuts() != cuts;
  };

  CallSink first(action);
  std::optional<CallSink> retry;
  CallSink* sink = &first;
  auto head = http_.Stream(*req, *sink);
  if (!head) {
    if (sent && !sink->parse_failed() && !cut_by_budget()) digest.Forget(sent->generation);
    return std::unexpected(head.error());
  }

  // Calls of other threads meanwhile make a refusal of this one's count
  // no verdict on the credentials (see the header).
  for (int answered = 0; head->status == 401 && (answered == 0 || (answered == 1 && in_flight_.load() > 1));
       ++answered) {
    const std::string wwwAuth(head->Get("WWW-Authenticate"));
    if (wwwAuth.empty() || Username().empty() || Password().empty()) {
      return std::unexpected(Wrapped(action, "Unauthorized, but no username and password given"));
    }
    util::Expected<DigestTicket> fresh = digest.Replace(wwwAuth);
    if (!fresh) return std::unexpected(Wrapped(action, fresh.error().message));
    sent = std::move(*fresh);
    auto auth = getDigestAuthHeader(action, sent->challenge, sent->nc, Username(), Password());
    if (!auth) return std::unexpected(Wrapped(action, auth.error().message));

    auto again = createCallHTTPRequest(baseurl_, action, arg);
    if (!again) return std::unexpected(Wrapped(action, again.error().message));
    again->budget = budget;
    again->headers.push_back({"Authorization", std::move(*auth)});
    sink = &retry.emplace(action);
    head = http_.Stream(*again, *sink);
    if (!head) {
      if (sink->parse_failed()) return std::unexpected(head.error());
      if (!cut_by_budget()) digest.Forget(sent->generation);
      return std::unexpected(Wrapped(action, head.error().message));
    }
  }

  if (head->status == 200) return sink->Finish();
  if (sent && RefusedForAnotherReason(head->status)) digest.Forget(sent->generation);
  std::string errMsg;
  if (head->status == 500) {
    errMsg = SoapFaultMessage(sink->fault_body());
  } else {
    errMsg = std::string(net::StatusText(head->status)) + " (" + std::to_string(head->status) + ")";
  }
  util::Error error = Wrapped(action, errMsg);
  if (head->status == 401) error.kind = util::ErrorKind::kUnauthenticated;
  return std::unexpected(std::move(error));
}

}  // namespace zavrik_upnp
