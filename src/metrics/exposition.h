// Rendering a gathering in the Prometheus exposition formats, and choosing
// the format and compression from a request's headers.
#pragma once

#include <string>
#include <string_view>

#include "metrics/registry.h"
#include "util/error.h"

namespace metrics {

enum class Format { Text, ProtoDelimited };

// "text/plain; version=0.0.4; charset=utf-8" or
// "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited".
std::string_view ContentType(Format format);

// The format an Accept header asks for: the first acceptable media range in
// order of descending quality; the text format when nothing offered fits.
// OpenMetrics is not offered.
Format Negotiate(std::string_view accept);

// True when an item of the comma-separated Accept-Encoding value, blanks
// trimmed, is exactly "gzip" or begins with "gzip;".
bool GzipAccepted(std::string_view accept_encoding);

// Appends the text format 0.0.4.
void WriteText(const Gathering& gathering, std::string& out);

// Appends the families as length-delimited io.prometheus.client.MetricFamily
// messages.
void WriteProtoDelimited(const Gathering& gathering, std::string& out);

}  // namespace metrics
