#include "serving/shared_answer.h"

#include <utility>

namespace serving {

std::shared_ptr<const Answer> AnswerRounds::Take(const AnswerKind& kind, Clock::time_point arrival, const Make& make) {
  util::MutexLock lock(mu_);
  std::shared_ptr<Round> round;
  if (auto it = lines_.find(kind); it == lines_.end()) {
    lines_.emplace(kind, Line{});  // one is being made from now on
    round = std::make_shared<Round>(arrival);
  } else if (it->second.next != nullptr) {
    round = it->second.next;
    ++waiting_;
    while (round->answer == nullptr) round->changed.Wait(lock);
    --waiting_;
    return round->answer;
  } else {
    // The first to join makes the next answer, once the running one is done.
    round = it->second.next = std::make_shared<Round>(arrival);
    ++waiting_;
    while (!round->begun) round->changed.Wait(lock);
    --waiting_;
  }
  lock.Unlock();
  auto answer = std::make_shared<const Answer>(make(round->first_arrival));
  lock.Lock();
  round->answer = answer;
  round->changed.NotifyAll();
  // The kind's line stays while one of its answers is being made.
  Line& line = lines_.find(kind)->second;
  if (line.next != nullptr) {
    line.next->begun = true;
    line.next->changed.NotifyAll();
    line.next = nullptr;
  } else {
    lines_.erase(kind);
  }
  return answer;
}

std::size_t AnswerRounds::waiting() const {
  util::MutexLock lock(mu_);
  return waiting_;
}

}  // namespace serving
