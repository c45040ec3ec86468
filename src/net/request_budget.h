// The time that a group of requests to one peer may take together, such as
// the router calls of one scrape: an optional deadline, and whether one of
// the requests has timed out already.
//
// A request that carries a budget gets at most the time left before the
// deadline as its time limits (the client's own limits still hold when
// they are shorter). Once a request has timed out, or the deadline has
// passed, the budget is spent: further requests fail at once, without
// being sent, so a peer that stopped answering costs one time-out per
// group rather than one per request.
//
// A budget belongs to one group and is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "net/request_trace.h"
#include "util/error.h"

namespace net {

class RequestBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // Without a deadline only a time-out spends the budget.
  RequestBudget() = default;
  explicit RequestBudget(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // Why no further request may be sent, once that is so: "not sent: ..."
  std::optional<util::Error> Spent() const;

  // The limit for a request whose own limit is limit: the shorter of it and
  // the time left, at least 1 ms.
  std::chrono::milliseconds Limit(std::chrono::milliseconds limit) const;

  // A request timed out: the budget is spent. A time-out at the deadline
  // is the deadline's doing and counts as a cut too.
  void NoteTimeout();
  bool TimedOut() const { return timed_out_; }

  // Requests that failed because of this budget rather than because of
  // their peer: refused as spent, or timed out at the deadline. Their
  // failures say nothing about the peer; callers compare the count before
  // and after a piece of work.
  void NoteCut() { ++cuts_; }
  std::uint64_t Cuts() const { return cuts_; }

  // Where the requests carrying this budget are recorded, for a debug
  // view; none (the usual case) records nothing. Must outlive the budget's
  // requests.
  RequestTrace* trace() const { return trace_; }
  void SetTrace(RequestTrace* trace) { trace_ = trace; }

 private:
  RequestTrace* trace_ = nullptr;
  std::optional<Clock::time_point> deadline_;
  bool timed_out_ = false;
  bool timed_out_at_deadline_ = false;  // the time-out was the deadline's
  std::uint64_t cuts_ = 0;
};

}  // namespace net
