// The in-memory HTTP response of the one-shot collection: the exposition
// handler writes into it exactly as into a server connection.
#pragma once

#include <string>
#include <string_view>

#include "net/http_handler.h"

namespace exporter {

class MemoryResponseWriter final : public net::ResponseWriter {
 public:
  net::HeaderMap header;  // the handler's headers
  int statusCode = 0;     // 0 until set (200)
  std::string body;       // everything written, in order

  net::HeaderMap& Header() override { return header; }
  util::Expected<std::size_t> Write(std::string_view data) override {
    body.append(data);
    return data.size();
  }
  void WriteHeader(int status) override { statusCode = status; }
  std::string String() const { return body; }
};

}  // namespace exporter
