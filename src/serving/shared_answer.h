// Concurrent scrapes that would be answered alike share answers. A request
// that comes while an answer of its kind is being made does not take that
// one (it was begun before the request came): it waits for the next, which
// the first such request makes once the running one is done, for every
// request that joined meanwhile. So every answer is still made after its
// request arrived, as new as one made for it alone, while 64 scrapes at
// once gather, encode and compress about twice instead of 64 times, and an
// answer's memory is held once: its body goes out to every connection as
// it is. A round's deadline is that of its first request, the earliest of
// its kind (requests of one kind wait equally long).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "metrics/exposition.h"
#include "net/http_handler.h"
#include "util/mutex.h"

namespace serving {

struct Answer {
  int status = 200;
  net::HeaderMap header;  // Content-Length included
  std::shared_ptr<const std::string> body;
};

// What makes two requests' answers alike.
struct AnswerKind {
  metrics::Format format = metrics::Format::Text;
  bool gzip = false;
  // How long the sender waits, when it says so (ScrapeBudget).
  std::optional<std::chrono::steady_clock::duration> budget;
  auto operator<=>(const AnswerKind&) const = default;
};

class AnswerRounds {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes an answer for requests that arrived from first_arrival on.
  using Make = std::function<Answer(Clock::time_point first_arrival)>;

  // The answer for a request of kind that arrived at arrival: made by make
  // on this thread, or by another request's, shared.
  std::shared_ptr<const Answer> Take(const AnswerKind& kind, Clock::time_point arrival, const Make& make);

  // Requests waiting for an answer another makes, or for their turn.
  std::size_t waiting() const;

 private:
  struct Round {
    explicit Round(Clock::time_point a) : first_arrival(a) {}
    const Clock::time_point first_arrival;
    // Guarded by the rounds' mu_.
    util::CondVar changed;  // begun or done
    bool begun = false;
    std::shared_ptr<const Answer> answer;  // set when done
  };
  struct Line {
    std::shared_ptr<Round> next;  // joined while one was being made
  };

  mutable util::Mutex mu_;
  std::map<AnswerKind, Line> lines_ GUARDED_BY(mu_);  // the kinds being made
  std::size_t waiting_ GUARDED_BY(mu_) = 0;
};

}  // namespace serving
