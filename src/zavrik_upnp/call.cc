// Invoking an action: the SOAP exchange with at most one digest challenge.
#include <memory>
#include <mutex>

#include "net/http_client.h"
#include "net/status_text.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/soap.h"

namespace zavrik_upnp {

namespace {

// The Authorization value last computed, sent with the first request of
// every call of every service; shared by all threads, read and replaced
// whole.
class AuthHeader {
 public:
  std::string Get() {
    std::lock_guard lock(mu_);
    return value_;
  }
  void Set(std::string v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }

 private:
  std::mutex mu_;
  std::string value_;
};

AuthHeader& authHeader() {
  static AuthHeader* h = new AuthHeader();  // never destroyed: calls may run at exit
  return *h;
}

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

}  // namespace

util::Expected<Result> Action::Call(const std::optional<ActionArgument>& arg) const {
  auto req = createCallHTTPRequest(arg);
  if (!req) return std::unexpected(req.error());
  if (std::string auth = authHeader().Get(); !auth.empty()) req->headers.push_back({"Authorization", auth});

  CallSink first(*this), second(*this);
  CallSink* sink = &first;
  auto head = net::HttpClient::Shared().Stream(*req, *sink);
  if (!head) return std::unexpected(head.error());

  if (head->status == 401) {
    const std::string wwwAuth(head->Get("WWW-Authenticate"));
    const Root& root = *service->Device->root;
    if (wwwAuth.empty() || root.Username.empty() || root.Password.empty()) {
      return std::unexpected(Wrapped(*this, "Unauthorized, but no username and password given"));
    }
    auto auth = getDigestAuthHeader(wwwAuth, root.Username, root.Password);
    authHeader().Set(auth ? *auth : std::string());
    if (!auth) return std::unexpected(Wrapped(*this, auth.error().message));

    auto again = createCallHTTPRequest(arg);
    if (!again) return std::unexpected(Wrapped(*this, again.error().message));
    again->headers.push_back({"Authorization", *auth});
    sink = &second;
    head = net::HttpClient::Shared().Stream(*again, *sink);
    if (!head) {
      if (sink->parse_failed()) return std::unexpected(head.error());
      return std::unexpected(Wrapped(*this, head.error().message));
    }
    // A second 401 is not answered again.
  }

  if (head->status == 200) return sink->Finish();
  std::string errMsg;
  if (head->status == 500) {
    errMsg = soapFaultMessage(sink->fault_body());
  } else {
    errMsg = std::string(net::StatusText(head->status)) + " (" + std::to_string(head->status) + ")";
  }
  return std::unexpected(Wrapped(*this, errMsg));
}

}  // namespace zavrik_upnp
