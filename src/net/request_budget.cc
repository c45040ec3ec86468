#include "net/request_budget.h"

#include <algorithm>

namespace net {
namespace {

// A limit the deadline had shortened fires at the deadline, give or take
// the timer's granularity.
constexpr std::chrono::milliseconds kTimerSlack{10};

}  // namespace

std::optional<util::Error> RequestBudget::Spent() const {
  // The deadline first: a request it cut short has timed out too, perhaps
  // a little before it by the timer's reading.
  if (timed_out_at_deadline_ || (deadline_ && Clock::now() >= *deadline_)) {
    return util::Error{"not sent: the scrape timeout is reached"};
  }
  if (timed_out_) return util::Error{"not sent: the router timed out earlier in this scrape"};
  return std::nullopt;
}

std::chrono::milliseconds RequestBudget::Limit(std::chrono::milliseconds limit) const {
  if (!deadline_) return limit;
  // Rounded up: a request at the very deadline still gets 1 ms, never 0
  // (curl's "no limit").
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(1), limit);
}

void RequestBudget::NoteTimeout() {
  timed_out_ = true;
  if (deadline_ && Clock::now() + kTimerSlack >= *deadline_) {
    timed_out_at_deadline_ = true;
    NoteCut();
  }
}

}  // namespace net
