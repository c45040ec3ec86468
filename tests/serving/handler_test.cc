/*
 * Drives MetricsHandler without a network: Scrape builds a request, passes it to Serve and returns
 * the in-memory response, whose status, headers and body the tests examine. Each handler test
 * makes its own Registry, since a counted handler registers metrics there and a second one would
 * be refused. Small collectors provide the special cases: a large answer, samples that clash, and
 * a record of the options a gathering passes down. ScrapeDeadline is tested by itself first, then
 * through the handler, from the request header to the collector.
 */
#include "serving/handler.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "metrics/counter.h"
#include "metrics/exposition.h"

namespace serving {
namespace {

using metrics::Collector;
using metrics::Counter;
using metrics::Desc;
using metrics::DescSink;
using metrics::GatherOptions;
using metrics::Registry;
using metrics::SampleSink;
using metrics::ValueType;

// An in-memory response, as the one-shot collection uses.
struct MemoryResponse final : net::ResponseWriter {
  net::HeaderMap header;
  int status = 0;
  std::string body;
  net::HeaderMap& Header() override { return header; }
  void WriteHeader(int s) override { status = s; }
  // Appends, so a body written in several pieces is kept whole, and reports the full length, so
  // the handler sees no short or failed write.
  util::Expected<std::size_t> Write(std::string_view data) override {
    body.append(data);
    return data.size();
  }
};

// An empty accept or encoding leaves that header out of the request altogether, which is how the
// tests obtain the default text format and an uncompressed body.
MemoryResponse Scrape(MetricsHandler& h, std::string_view accept = {}, std::string_view encoding = {}) {
  net::ServerRequest req;
  if (!accept.empty()) req.header.Set("Accept", accept);
  if (!encoding.empty()) req.header.Set("Accept-Encoding", encoding);
  MemoryResponse resp;
  h.Serve(req, resp);
  return resp;
}

TEST(HandlerTest, CountsItsOwnScrapes) {
  Registry r;
  ASSERT_TRUE(r.Register(std::make_shared<Counter>("zavrik_exporter_collectErrors", "Number of collection errors.")).has_value());
  auto h = MetricsHandler::Create(r);
  ASSERT_TRUE(h.has_value());

  // The scrape sees itself in flight, hence the 1, but joins the total after its body is made: the
  // first body shows 0 for code 200 and the second shows 1. The three codes are listed from the
  // start, before such an answer has been given.
  MemoryResponse first = Scrape(**h);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_FALSE(first.header.Has("Content-Encoding"));
  EXPECT_EQ(first.body,
            "# HELP promhttp_metric_handler_requests_in_flight Current number of scrapes being served.\n"
            "# TYPE promhttp_metric_handler_requests_in_flight gauge\n"
            "promhttp_metric_handler_requests_in_flight 1\n"
            "# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP status code.\n"
            "# TYPE promhttp_metric_handler_requests_total counter\n"
            "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"
            "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
            "promhttp_metric_handler_requests_total{code=\"503\"} 0\n"
            "# HELP zavrik_exporter_collectErrors Number of collection errors.\n"
            "# TYPE zavrik_exporter_collectErrors counter\n"
            "zavrik_exporter_collectErrors 0\n");
  EXPECT_NE(Scrape(**h).body.find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"), std::string::npos);

  // A second handler on the same registry is refused by the registry.
  EXPECT_FALSE(MetricsHandler::Create(r).has_value());
}

// An uncounted handler serves the registry alone, in the same formats; a
// second one on the same registry is fine, for it registers nothing.
TEST(HandlerTest, UncountedHandlerServesTheRegistryAlone) {
  Registry r;
  ASSERT_TRUE(r.Register(std::make_shared<Counter>("zavrik_exporter_collectErrors", "Number of collection errors.")).has_value());
  std::shared_ptr<MetricsHandler> h = MetricsHandler::CreateUncounted(r);
  // Two scrapes give the same body, which would not hold if the handler counted its requests.
  for (int i = 0; i < 2; ++i) {
    MemoryResponse a = Scrape(*h);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body,
              "# HELP zavrik_exporter_collectErrors Number of collection errors.\n"
              "# TYPE zavrik_exporter_collectErrors counter\n"
              "zavrik_exporter_collectErrors 0\n");
  }
  // The temporary handler lives until the end of the full expression, so the reference given to
  // Scrape stays valid throughout the call.
  MemoryResponse gz = Scrape(*MetricsHandler::CreateUncounted(r), {}, "gzip");
  EXPECT_EQ(gz.header.Get("Content-Encoding"), "gzip");
  EXPECT_TRUE(MetricsHandler::Create(r).has_value()) << "the uncounted handlers registered nothing";
}

TEST(HandlerTest, NegotiatesFormatAndCompression) {
  Registry r;
  auto h = MetricsHandler::Create(r);
  ASSERT_TRUE(h.has_value());
  MemoryResponse proto = Scrape(**h, "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited");
  EXPECT_EQ(proto.header.Get("Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited");
  // Index 1 is right as long as the first message is shorter than 128 bytes, for its length then
  // takes a single byte. The tag 0x0a is field 1 with wire type 2: 1 * 8 + 2 = 10.
  EXPECT_EQ(proto.body[1], '\x0a') << "a delimited message begins with the length, then field 1";

  MemoryResponse zipped = Scrape(**h, {}, "gzip, deflate");
  EXPECT_EQ(zipped.header.Get("Content-Encoding"), "gzip");
  // The length must be that of the compressed body actually sent, not of the text before
  // compression.
  EXPECT_EQ(zipped.header.Get("Content-Length"), std::to_string(zipped.body.size()));
  ASSERT_GE(zipped.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(zipped.body[0]), 0x1f);
}

// Many samples with long label values: an answer larger than
// MetricsHandler::kSharedFrom.
class Wide final : public Collector {
 public:
  void Describe(DescSink& sink) override { sink.Describe(desc_); }
  // Each host label has 46 to 49 characters: 5 for "host-", 1 to 4 digits and 40 of padding. The
  // labels alone come to more than 3000 * 46 = 138000 bytes.
  void Collect(SampleSink& sink) override {
    for (int i = 0; i < 3000; ++i) {
      const std::string host = "host-" + std::to_string(i) + std::string(40, 'x');
      EXPECT_TRUE(sink.Collect(desc_, ValueType::Gauge, i, {host}).has_value());
    }
  }

 private:
  Desc desc_{"wide", "w", {"host"}};
};

// Small answers are made for each request, large ones shared by concurrent
// requests: either way every scrape is counted and answered whole.
TEST(HandlerTest, ConcurrentScrapesAreEachCounted) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    Registry r;
    auto errors = std::make_shared<Counter>("errors_total", "e");
    ASSERT_TRUE(r.Register(errors).has_value());
    if (large) {
      ASSERT_TRUE(r.Register(std::make_shared<Wide>()).has_value());
    }
    auto h = MetricsHandler::Create(r);
    ASSERT_TRUE(h.has_value());
    // This scrape also enters the count checked at the end. The next line makes sure that the
    // answer really lies on the intended side of the threshold, so that both ways of serving are
    // exercised.
    const std::size_t size = Scrape(**h).body.size();
    EXPECT_EQ(size >= MetricsHandler::kSharedFrom, large);
    std::vector<std::thread> scrapers;
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing it; the rest is
      // shared by reference and outlives the threads, which are joined below.
      scrapers.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          errors->Inc();
          // Even threads ask for plain text and odd ones for gzip, so both encodings are requested
          // at the same time.
          MemoryResponse resp = Scrape(**h, {}, t % 2 == 0 ? "" : "gzip");
          EXPECT_EQ(resp.status, 200);
          EXPECT_EQ(resp.header.Get("Content-Length"), std::to_string(resp.body.size()));
        }
      });
    }
    for (auto& t : scrapers) t.join();
    // Made after the threads are joined. It does not count itself yet, so the total is 1 + 8 * 50
    // = 401, while the error counter stands at the 400 increments. One in flight is this scrape
    // alone, which shows that the others were all taken off again.
    const std::string last = Scrape(**h).body;
    EXPECT_NE(last.find("\npromhttp_metric_handler_requests_total{code=\"200\"} 401\n"), std::string::npos) << last.substr(0, 800);
    EXPECT_NE(last.find("\nerrors_total 400\n"), std::string::npos);
    EXPECT_NE(last.find("\npromhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);
    // The counts have grown from one digit to three, 0 to 401 and 0 to 400, which adds 4 bytes;
    // the tolerance of 16 covers that but not a lost or doubled sample.
    EXPECT_NEAR(static_cast<double>(last.size()), static_cast<double>(size), 16);
  }
}

// Describes nothing and collects two samples that clash.
class Clashing final : public Collector {
 public:
  // With nothing described, registration has nothing to object to and succeeds. The clash appears
  // when the samples are gathered.
  void Describe(DescSink&) override {}
  void Collect(SampleSink& sink) override {
    EXPECT_TRUE(sink.Collect(a_, ValueType::Gauge, 1).has_value());
    EXPECT_TRUE(sink.Collect(b_, ValueType::Gauge, 2).has_value());
  }

 private:
  // Same name and no labels in both, but different help texts. The sample collected first sets the
  // help that the second is measured against, as the error text shows.
  Desc a_{"clash", "help a", {}};
  Desc b_{"clash", "help b", {}};
};

TEST(HandlerTest, GatherErrorAnswers500) {
  Registry r;
  ASSERT_TRUE(r.Register(std::make_shared<Clashing>()).has_value());
  auto h = MetricsHandler::Create(r);
  ASSERT_TRUE(h.has_value());
  // Asks for gzip on purpose: the error must still come as plain text without an encoding.
  MemoryResponse resp = Scrape(**h, {}, "gzip");
  EXPECT_EQ(resp.status, 500);
  EXPECT_EQ(resp.header.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_FALSE(resp.header.Has("Content-Encoding"));
  EXPECT_EQ(resp.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"clash\" {} has help \"help b\" but should have \"help a\"\n");
}

TEST(HandlerTest, ScrapeDeadlineFromTheTimeoutHeader) {
  using namespace std::chrono_literals;
  // A fixed start makes the budgets independent of the real clock.
  const auto start = std::chrono::steady_clock::time_point{} + 1000s;
  struct Case {
    std::string_view header;
    std::optional<std::chrono::milliseconds> budget;
  };
  // For "10" half a second is taken off, leaving 9500 ms; for "2.5" a tenth, 250 ms, leaving 2250
  // ms. A tenth off "0.05" would leave 45 ms, which is raised to 100 ms. "1e9" and "Inf" are cut
  // to a day, 86400 s, less the half second. Zero, negative and unparsable values, a unit suffix
  // included, give no deadline.
  const Case cases[] = {
      {"10", 9500ms},     // Prometheus' default: half a second for the answer
      {"120", 119500ms},  // the margin stays at half a second
      {"2.5", 2250ms},    // short timeouts keep 90 %
      {"0.05", 100ms},    // but never less than 0.1 s
      {"1e9", 86399500ms},  // a day at most
      {"Inf", 86399500ms},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"NaN", std::nullopt},
      {"ten", std::nullopt},
      {"10s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    auto deadline = ScrapeDeadline(c.header, start);
    // Fatal, because the comparison below reads the budget whenever there is a deadline.
    ASSERT_EQ(deadline.has_value(), c.budget.has_value());
    if (deadline) {
      // Rounds to whole milliseconds, so a tiny error in a fraction such as 2.5 s does not fail
      // the comparison as truncation could.
      EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*deadline - start), *c.budget);
    }
  }
}

// Keeps the options of the last gathering.
class OptionsRecorder final : public Collector {
 public:
  void Describe(DescSink&) override {}
  // Reaching the plain Collect would mean that the options were dropped on the way, so it fails
  // the test by itself.
  void Collect(SampleSink&) override { ADD_FAILURE() << "gathering must pass its options"; }
  void CollectWithin(SampleSink&, const GatherOptions& options) override { last = options; }
  // Empty until a gathering has happened; after that, an empty deadline inside it means that the
  // request set none.
  std::optional<GatherOptions> last;
};

TEST(HandlerTest, GathersWithTheRequestsDeadline) {
  Registry r;
  auto recorder = std::make_shared<OptionsRecorder>();
  ASSERT_TRUE(r.Register(recorder).has_value());
  auto h = MetricsHandler::Create(r);
  ASSERT_TRUE(h.has_value());

  EXPECT_EQ(Scrape(**h).status, 200);
  ASSERT_TRUE(recorder->last);
  EXPECT_FALSE(recorder->last->deadline) << "a request without the header has no deadline";

  net::ServerRequest req;
  req.header.Set("X-Prometheus-Scrape-Timeout-Seconds", "10");
  MemoryResponse resp;
  // The handler reads the clock itself, somewhere between before and after. Its deadline must
  // therefore lie between those two moments, each moved on by 9500 ms, the budget for a timeout of
  // 10 s.
  const auto before = std::chrono::steady_clock::now();
  (*h)->Serve(req, resp);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(resp.status, 200);
  ASSERT_TRUE(recorder->last && recorder->last->deadline);
  EXPECT_GE(*recorder->last->deadline, before + std::chrono::milliseconds(9500));
  EXPECT_LE(*recorder->last->deadline, after + std::chrono::milliseconds(9500));
}

}  // namespace
}  // namespace serving
