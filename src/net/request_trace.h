// A record of the router requests of one group (one collection pass), kept
// only when a debug view asks for it: for each request its method, path,
// answer status, time and body size, and whether it carried an
// Authorization or its answer asked for one. Never a header's value, a
// body, a query (which may carry a session id) or a URL's user part.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct TracedRequest {
  std::string method;
  std::string path;         // the URL's path, without query and fragment
  int status = 0;           // 0: no answer
  std::string failure;      // without an answer: the client's short reason
  std::chrono::microseconds time{0};
  std::uint64_t bytes = 0;  // answer body bytes received
  bool authorization = false;  // the request carried an Authorization header
  bool challenge = false;      // the answer asked for authentication (WWW-Authenticate)
};

// Used by one thread at a time, as its budget is.
class RequestTrace {
 public:
  void Add(TracedRequest request) { requests_.push_back(std::move(request)); }
  const std::vector<TracedRequest>& requests() const { return requests_; }

 private:
  std::vector<TracedRequest> requests_;
};

// The path of url ("/upnp/control/x" of "http://h:1/upnp/control/x?y"); "/"
// when it has none.
std::string PathOf(std::string_view url);

}  // namespace net
