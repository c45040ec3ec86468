#include "metrics/exposition.h"

namespace metrics {

std::string_view ContentType(Format format) {
  if (format == Format::ProtoDelimited) {
    return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

Format Negotiate(std::string_view) { return Format::Text; }
bool GzipAccepted(std::string_view) { return false; }
void WriteText(const Gathering&, std::string&) {}
void WriteProtoDelimited(const Gathering&, std::string&) {}
util::Status Gzip(std::string_view, std::string&) { return util::Fail("gzip not available"); }

}  // namespace metrics
