/*
 * Collects what happens during a pass as one entry per definition and renders it as text. Begin
 * opens an entry, and lookups, lines and samples go to the latest one, so the calls must come in
 * the order of the pass. Requests stay in one shared list; entries and events store only its
 * length at their time, from which Render works out where each request belongs.
 */
#include "exporter/pass_trace.h"

#include <cstdio>

namespace exporter {
namespace {

// 1234 microseconds give "1.2 ms".
std::string Millis(std::chrono::microseconds t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ms", static_cast<double>(t.count()) / 1000);
  return buf;
}

}  // namespace

// The stored request count starts this entry's range and ends the one before it.
void PassTrace::Begin(std::string what) {
  entries_.push_back(Entry{std::move(what), {}, requests_.requests().size(), 0});
}

void PassTrace::Lookup(std::string_view key, bool ok, CacheFrom from, std::int64_t timestamp, std::int64_t now,
                       bool asked, std::int64_t failed_at, std::chrono::microseconds took,
                       std::string_view refusal) {
  if (entries_.empty()) return;
  std::string text = "result ";
  text.append(key).append(": ");
  if (!ok) {
    if (asked) {
      text += "failed, asked the router (" + Millis(took) + ")";
    } else {
      text += "failed: a failure";
      if (failed_at >= 0) text += " from " + std::to_string(now - failed_at) + " s ago";
      text += ", remembered or shared from another pass: the router not asked again";
    }
  } else if (from == CacheFrom::kCache) {
    text += "from the cache, " + std::to_string(now - timestamp) + " s old";
  } else if (from == CacheFrom::kLoad) {
    text += "loaded from the router (" + Millis(took) + ")";
  } else {
    text.append(refusal);
  }
  // Counted after the lookup has finished, so its own requests fall before this event.
  entries_.back().events.push_back({std::move(text), requests_.requests().size()});
}

void PassTrace::Line(std::string_view line) {
  // A line written before the first definition is kept as a note and rendered at the top.
  if (entries_.empty()) return Note("line: " + std::string(line));
  entries_.back().events.push_back({"line: " + std::string(line), requests_.requests().size()});
}

void PassTrace::RenderRequests(std::size_t from, std::size_t to, std::string& out) const {
  const auto& all = requests_.requests();
  for (std::size_t i = from; i < to && i < all.size(); ++i) {
    const net::TracedRequest& r = all[i];
    out += "      request: " + r.method + " " + r.path;
    if (r.authorization) out += " with a digest response";
    // Status 0 stands for a request that got no response.
    if (r.status != 0) {
      out += " -> " + std::to_string(r.status);
    } else {
      out += " -> no answer (" + r.failure + ")";
    }
    if (r.challenge) out += ", a digest challenge";
    out += ", " + Millis(r.time) + ", " + std::to_string(r.bytes) + " bytes\n";
  }
}

void PassTrace::Render(std::string& out) const {
  for (const std::string& note : notes_) out += note + "\n";
  std::size_t n = 0;
  for (const Entry& e : entries_) {
    // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on
    // "literal" + std::string&&.
    out += '[';
    out += std::to_string(++n);
    out.append("] ").append(e.what) += '\n';
    // Index of the next request to print. With a start of 2 and events at 3 and 3, request 2
    // precedes the first event and nothing the second; later requests follow the last event.
    std::size_t shown = e.requests_begin;
    for (const Event& ev : e.events) {
      // The requests a lookup made stand before its line.
      RenderRequests(shown, ev.requests_before, out);
      shown = std::max(shown, ev.requests_before);
      out += "    " + ev.text + "\n";
    }
    // Entries lie side by side in the vector, so &e + 1 is the next one; the last entry runs to
    // the end of the list.
    const std::size_t end = &e == &entries_.back() ? requests_.requests().size() : (&e + 1)->requests_begin;
    RenderRequests(shown, end, out);
    out += "    gave " + std::to_string(e.samples) + (e.samples == 1 ? " sample\n" : " samples\n");
  }
  out += "router requests: " + std::to_string(requests_.requests().size()) + "\n";
}

}  // namespace exporter
