// The cold path with several router requests at once: the descriptions and
// a pass's first loads give what one request at a time gives, also from a
// router that refuses digest nonce counts out of order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector_harness.h"
#include "util/file.h"

namespace exporter {
namespace {

using testing::Harness;

struct ColdRun {
  std::vector<std::string> samples;
  std::vector<std::string> next;  // the samples of a scrape after the failure memory
  Harness::Counts counts;
  std::vector<std::string> lines;
  std::uint64_t unauthorized;  // 401 answers, digest challenges included
  int calls;                   // SOAP requests, repeated ones included
};

ColdRun FirstScrape(const std::string& definitions, std::size_t at_once, bool strict) {
  // Answers that take a while, so that requests overlap.
  Harness h(router_sim::Options{.username = "admin",
                                .password = "s3cret",
                                .latency = std::chrono::milliseconds(10),
                                .strict_nonce_count = strict});
  h.UseConcurrency(at_once);
  h.Define(definitions);
  h.Load();
  h.sim.ClearRequests();
  ColdRun run{h.Scrape(), {}, h.Counters(), h.TakeLines(), h.sim.UnauthorizedAnswered(), 0};
  for (const auto& r : h.sim.Requests()) run.calls += r.method == "POST";
  h.now += 6;
  run.next = h.Scrape();
  return run;
}

TEST(ColdPathTest, RequestsAtOnceGiveWhatOneAtATimeGives) {
  auto shipped = util::ReadFile(ZX_SOURCE_DIR "/metrics.json");
  ASSERT_TRUE(shipped);
  const ColdRun one = FirstScrape(*shipped, 1, false);
  ASSERT_GT(one.samples.size(), 40u);
  for (bool strict : {false, true}) {
    for (std::size_t at_once : {1u, 4u, 8u}) {
      SCOPED_TRACE(::testing::Message() << "strict " << strict << ", at once " << at_once);
      const ColdRun run = FirstScrape(*shipped, at_once, strict);
      if (!strict || at_once == 1) {
        EXPECT_EQ(run.samples, one.samples);
        EXPECT_EQ(run.counts, one.counts) << "a result fetched ahead counts as fetched";
        EXPECT_EQ(run.lines, one.lines);
        EXPECT_EQ(run.unauthorized, one.unauthorized);
        EXPECT_EQ(run.calls, one.calls);
      } else {
        // Counts that arrive out of order are refused with a fresh nonce,
        // and the call is sent again under it (each extra request follows
        // a 401). Seldom a call is overtaken again and fails; the router
        // is not locked out: the next scrape has every sample.
        // (A call refused twice ends the pass's calls, so there may also be
        // fewer requests than one at a time sends.)
        EXPECT_GE(static_cast<std::int64_t>(run.unauthorized) - static_cast<std::int64_t>(one.unauthorized),
                  static_cast<std::int64_t>(run.calls) - one.calls);
        EXPECT_EQ(run.next, one.samples);
      }
    }
  }
}

}  // namespace
}  // namespace exporter
