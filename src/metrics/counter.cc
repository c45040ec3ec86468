/*
 * Counts in stripes: a thread keeps to one stripe, Add picks that stripe's integer or floating
 * part, and Value sums both parts of all stripes at collection. A sum read during increments may
 * miss some of them.
 */
#include "metrics/counter.h"

namespace metrics {

Counter::Counter(std::string fq_name, std::string help, const std::map<std::string, std::string>& const_labels)
    : desc_(std::move(fq_name), std::move(help), {}, const_labels) {}

namespace {

// This thread's stripe: threads take stripes in turn as they first count.
std::size_t ThisThreadStripe(std::size_t stripes) {
  static std::atomic<std::size_t> next{0};
  // Drawn once per thread and used for all counters: thread 17 gets 16, which wraps to stripe 0.
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % stripes;
}

}  // namespace

void Counter::Add(double delta) {
  // Negated so that NaN is dropped too.
  if (!(delta >= 0)) return;
  Stripe& s = stripes_[ThisThreadStripe(kStripes)];
  // The bound comes first, as casting a huge or infinite delta would be undefined. 2.5 casts to 2,
  // differs, and goes to fraction.
  if (delta < 1e15 && delta == static_cast<double>(static_cast<std::uint64_t>(delta))) {
    s.whole.fetch_add(static_cast<std::uint64_t>(delta), std::memory_order_relaxed);
  } else {
    s.fraction.fetch_add(delta, std::memory_order_relaxed);
  }
}

double Counter::Value() const {
  std::uint64_t whole = 0;
  double fraction = 0;
  for (const Stripe& s : stripes_) {
    whole += s.whole.load(std::memory_order_relaxed);
    fraction += s.fraction.load(std::memory_order_relaxed);
  }
  return static_cast<double>(whole) + fraction;
}

void Counter::Describe(DescSink& sink) { sink.Describe(desc_); }

void Counter::Collect(SampleSink& sink) {
  (void)sink.Collect(desc_, ValueType::Counter, Value());
}

}  // namespace metrics
