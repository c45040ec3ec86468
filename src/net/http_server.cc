#include "net/http_server.h"

namespace net {

struct HttpServer::Impl {};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

util::Expected<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view, std::vector<Route>) {
  return util::Fail("HTTP server not yet available");
}

int HttpServer::port() const { return 0; }
util::Error HttpServer::Wait() { return util::Error{"HTTP server not yet available"}; }

util::Error ListenAndServe(std::string_view address, std::vector<Route> routes) {
  auto server = HttpServer::Start(address, std::move(routes));
  if (!server) return server.error();
  return (*server)->Wait();
}

}  // namespace net
