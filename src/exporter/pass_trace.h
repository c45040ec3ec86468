// The record of one collection pass that the debug view shows
// (/metrics?debug=true, /probe?target=NAME&debug=true): for every
// definition, in file order, where each of its results came from and what
// came of it (its samples, the lines it wrote), with the router requests it
// made. A pass keeps one only when a debug view asks; otherwise the
// collector's only cost is a null check per definition.
//
// What is recorded is what the exporter's own lines and the request's
// method, path and status show: never a credential, a session id, a login
// answer or a query (net::RequestTrace).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/console.h"
#include "exporter/result_cache.h"
#include "metrics/collector.h"
#include "net/request_trace.h"
#include "util/error.h"

namespace exporter {

class PassTrace final : public metrics::GatherTrace, public LineTee {
 public:
  // A note that stands before the definitions ("no descriptions loaded
  // yet").
  void Note(std::string note) { notes_.push_back(std::move(note)); }

  // The next definition: what it is, e.g. its name and where it reads.
  void Begin(std::string what);

  // One result looked up for the current definition under key: found
  // (from, timestamp; now is the pass's clock) or failed; asked says
  // whether this lookup sent requests, failed_at (when not negative) when a
  // failure it did not ask for happened, took how long it waited.
  void Lookup(std::string_view key, bool ok, CacheFrom from, std::int64_t timestamp, std::int64_t now, bool asked,
              std::int64_t failed_at, std::chrono::microseconds took, std::string_view refusal);

  void Sample() {
    if (!entries_.empty()) ++entries_.back().samples;
  }
  void Line(std::string_view line) override;

  // The budget of the pass records its requests here.
  net::RequestTrace& requests() { return requests_; }

  // The record as text lines, definitions in order, each with its lookups,
  // requests, sample count and lines.
  void Render(std::string& out) const;

 private:
  struct Event {
    std::string text;
    std::size_t requests_before = 0;  // requests made before it
  };
  struct Entry {
    std::string what;
    std::vector<Event> events;  // lookups and lines, in order
    std::size_t requests_begin = 0;
    std::uint64_t samples = 0;
  };
  void RenderRequests(std::size_t from, std::size_t to, std::string& out) const;

  std::vector<std::string> notes_;
  std::vector<Entry> entries_;
  net::RequestTrace requests_;
};

// PassTrace::Lookup for a cache lookup's outcome, started when it began.
template <class Found>
void RecordLookup(PassTrace& trace, std::string_view key, const util::Expected<Found>& found, std::int64_t now,
                  bool asked, std::int64_t failed_at, std::chrono::steady_clock::time_point started,
                  std::string_view refusal) {
  const auto took =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  trace.Lookup(key, found.has_value(), found ? found->from : CacheFrom::kNone, found ? found->timestamp : 0, now,
               asked, failed_at, took, refusal);
}

}  // namespace exporter
