// Invoking an action: the SOAP exchange with at most one digest challenge.
#include <optional>

#include "net/http_client.h"
#include "net/status_text.h"
#include "zavrik_upnp/model.h"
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

util::Expected<Result> Action::Call(const std::optional<ActionArgument>& arg, net::RequestBudget* budget) const {
  const Root& root = *service->Device->root;
  DigestSession unshared;  // a hand-built model keeps no challenge between calls
  DigestSession& digest = root.Digest ? *root.Digest : unshared;

  auto req = createCallHTTPRequest(arg);
  if (!req) return std::unexpected(req.error());
  req->budget = budget;
  std::optional<DigestTicket> sent = digest.Next();
  if (sent) {
    auto auth = getDigestAuthHeader(sent->challenge, sent->nc, root.Username, root.Password);
    if (!auth) return std::unexpected(Wrapped(*this, auth.error().message));
    req->headers.push_back({"Authorization", std::move(*auth)});
  }

  // A request that failed because the budget ran out says nothing about
  // the challenge: it is kept.
  const auto cutByBudget = [budget, cuts = budget != nullptr ? budget->Cuts() : 0] {
    return budget != nullptr && budget->Cuts() != cuts;
  };

  CallSink first(*this), second(*this);
  CallSink* sink = &first;
  auto head = net::HttpClient::Shared().Stream(*req, *sink);
  if (!head) {
    if (sent && !sink->parse_failed() && !cutByBudget()) digest.Forget(sent->generation);
    return std::unexpected(head.error());
  }

  if (head->status == 401) {
    const std::string wwwAuth(head->Get("WWW-Authenticate"));
    if (wwwAuth.empty() || root.Username.empty() || root.Password.empty()) {
      return std::unexpected(Wrapped(*this, "Unauthorized, but no username and password given"));
    }
    util::Expected<DigestTicket> fresh = digest.Replace(wwwAuth);
    if (!fresh) return std::unexpected(Wrapped(*this, fresh.error().message));
    sent = std::move(*fresh);
    auto auth = getDigestAuthHeader(sent->challenge, sent->nc, root.Username, root.Password);
    if (!auth) return std::unexpected(Wrapped(*this, auth.error().message));

    auto again = createCallHTTPRequest(arg);
    if (!again) return std::unexpected(Wrapped(*this, again.error().message));
    again->budget = budget;
    again->headers.push_back({"Authorization", std::move(*auth)});
    sink = &second;
    head = net::HttpClient::Shared().Stream(*again, *sink);
    if (!head) {
      if (sink->parse_failed()) return std::unexpected(head.error());
      if (!cutByBudget()) digest.Forget(sent->generation);
      return std::unexpected(Wrapped(*this, head.error().message));
    }
    // A second 401 is not answered again.
  }

  if (head->status == 200) return sink->Finish();
  if (sent && RefusedForAnotherReason(head->status)) digest.Forget(sent->generation);
  std::string errMsg;
  if (head->status == 500) {
    errMsg = soapFaultMessage(sink->fault_body());
  } else {
    errMsg = std::string(net::StatusText(head->status)) + " (" + std::to_string(head->status) + ")";
  }
  util::Error error = Wrapped(*this, errMsg);
  if (head->status == 401) error.kind = util::ErrorKind::kUnauthenticated;
  return std::unexpected(std::move(error));
}

}  // namespace zavrik_upnp
