/*
 * Checks the text and protobuf writers and the functions that pick a format and gzip from request
 * headers. The writer tests go through GatherOf, which puts a Fixed collector into a short-lived
 * Registry, gathers once and hands back the Gathering; a writer then fills a string. Text output
 * is compared with the expected text, while protobuf output is parsed back with the generated
 * classes. The negotiation tests need no registry: they run tables of header values against the
 * wanted answer.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "metrics/counter.h"
#include "metrics/metrics.pb.h"

namespace metrics {
namespace {

// Collects fixed samples of its own descriptors.
class Fixed final : public Collector {
 public:
  // One sample to hand in. Several items may name the same descriptor, which makes them samples of
  // one family.
  struct Item {
    // An index into descs_, not checked here, so it must be below the number of descriptors given.
    int desc;
    ValueType type;
    double value;
    // Values for the descriptor's variable labels, in the order the descriptor names them;
    // constant labels are not repeated here.
    std::vector<std::string> labels;
  };
  Fixed(std::vector<Desc> descs, std::vector<Item> items) : descs_(std::move(descs)), items_(std::move(items)) {}
  // Describing nothing leaves the registry no descriptors to compare at registration, so a test's
  // descriptors first reach it with their samples.
  void Describe(DescSink&) override {}
  void Collect(SampleSink& sink) override {
    for (const Item& i : items_) {
      // The views point into items_, which lives as long as the collector; the vector of views
      // itself lasts for this one call.
      const std::vector<std::string_view> labels(i.labels.begin(), i.labels.end());
      EXPECT_TRUE(sink.Collect(descs_[i.desc], i.type, i.value, labels).has_value());
    }
  }

 private:
  std::vector<Desc> descs_;
  std::vector<Item> items_;
};

// The gathering keeps the collector, and so the descriptors, alive.
Gathering GatherOf(std::vector<Desc> descs, std::vector<Fixed::Item> items) {
  // The registry dies on return, so callers depend on the gathering alone for what the samples
  // refer to.
  Registry r;
  EXPECT_TRUE(r.Register(std::make_shared<Fixed>(std::move(descs), std::move(items))).has_value());
  return *r.Gather();
}

TEST(TextFormatTest, EscapingAndLayout) {
  // Help text and label values are escaped by different rules: both turn a backslash into two and
  // a newline into \n, but a quote gets its backslash in label values alone. An empty help keeps
  // its HELP line, ending in a space, and a sample without labels has no braces.
  Gathering g = GatherOf(
      {Desc("esc", "back\\slash and\nline \"quoted\"", {"v"}, {{"Cache", "UPNP"}}), Desc("plain", "", {})},
      {{0, ValueType::Counter, 1, {"a\\b\"c\nd"}}, {1, ValueType::Untyped, 0, {}}});
  std::string out;
  WriteText(g, out);
  EXPECT_EQ(out,
            "# HELP esc back\\\\slash and\\nline \"quoted\"\n"
            "# TYPE esc counter\n"
            "esc{Cache=\"UPNP\",v=\"a\\\\b\\\"c\\nd\"} 1\n"
            "# HELP plain \n"
            "# TYPE plain untyped\n"
            "plain 0\n");
}

// Label values are scanned eight bytes at a time: a character to escape at
// any position of values of any length, alone or in a run, is escaped.
TEST(TextFormatTest, EscapesAtEveryPosition) {
  // Lengths up to 19 span two full steps of eight and a tail of three, so the special character
  // falls inside a step, on its edge and in the tail.
  for (std::size_t len = 1; len <= 19; ++len) {
    for (std::size_t at = 0; at < len; ++at) {
      for (const char special : {'\\', '"', '\n'}) {
        std::string value(len, 'x');
        value[at] = special;
        // Doubles the character to form a run; at the last position it stays alone. With len 3, at
        // 1 gives one x and two specials, at 2 gives two x and one.
        if (at + 1 < len) value[at + 1] = special;
        std::string want;
        // Builds the expected text one byte at a time, independent of the wide scan under test.
        for (const char c : value) want += c == '\n' ? std::string("\\n") : c == 'x' ? "x" : std::string("\\") + c;
        Gathering g = GatherOf({Desc("m", "h", {"l"})}, {{0, ValueType::Gauge, 1, {value}}});
        std::string out;
        WriteText(g, out);
        ASSERT_EQ(out, "# HELP m h\n# TYPE m gauge\nm{l=\"" + want + "\"} 1\n") << len << " " << at;
      }
    }
  }
}

// Sample lines go out in batches sized by what the buffer has left: a
// family far larger than a batch, its values escaped or not, comes out
// whole into a buffer that starts empty, nearly full or roomy.
TEST(TextFormatTest, LargeFamiliesWholeWhateverTheBuffer) {
  std::vector<Fixed::Item> items;
  std::string want = "# HELP big h\n# TYPE big gauge\n";
  for (int i = 0; i < 3000; ++i) {
    // The ids run from 10000 to 12999, all five digits long, so their order as strings is their
    // order as numbers; without the offset "10" would come before "9".
    const std::string id = std::to_string(10000 + i);  // sorts as the lines are written
    // A third of the values are forty quotes, which double to eighty characters when escaped; the
    // others have 0 to 49 plain ones, so line lengths vary and some values are empty.
    const std::string value = i % 3 == 0 ? std::string(40, '"') : std::string(i % 50, 'v');
    const std::string escaped = i % 3 == 0 ? [] {
      std::string e;
      for (int k = 0; k < 40; ++k) e += "\\\"";
      return e;
    }()
                                           : value;
    items.push_back({0, ValueType::Gauge, static_cast<double>(i), {id, value}});
    want += "big{id=\"" + id + "\",v=\"" + escaped + "\"} " + std::to_string(i) + "\n";
  }
  Gathering g = GatherOf({Desc("big", "h", {"id", "v"})}, std::move(items));
  // The text already in the string takes five bytes, so reserving want.size() asks for five bytes
  // less than the final length, and want.size() - 1 for six less. The kept "head" also shows that
  // WriteText appends and does not overwrite.
  for (const std::size_t reserved : {std::size_t{0}, want.size() - 1, want.size(), 4 * want.size()}) {
    std::string out = "head\n";
    out.reserve(reserved);
    WriteText(g, out);
    ASSERT_EQ(out, "head\n" + want) << reserved;
  }
}

TEST(TextFormatTest, ValueForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Plain digits are expected from 0.0001 up to 999999 and an exponent of at least two digits
  // outside that, so 1e6 gives 1e+06. Negative zero loses its sign. The largest 64-bit integer has
  // no exact double and rounds up to 2^64, hence the final 52 in its digits.
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},          {-0.0, "0"},           {1, "1"},
      {-1, "-1"},        {2.5, "2.5"},          {0.1, "0.1"},
      {100000, "100000"}, {999999, "999999"},   {1e6, "1e+06"},
      {1234567, "1.234567e+06"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {1e21, "1e+21"},   {18446744073709551615.0, "1.8446744073709552e+19"},
      {4294967296, "4.294967296e+09"}, {1.5e-300, "1.5e-300"},
      {inf, "+Inf"},     {-inf, "-Inf"},        {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    Gathering g = GatherOf({Desc("v", "h", {})}, {{0, ValueType::Gauge, c.v, {}}});
    std::string out;
    WriteText(g, out);
    // Finds the sample line by its leading newline and name, then skips those three characters,
    // leaving the value and its newline. The HELP and TYPE lines start with "#", so they cannot
    // match.
    EXPECT_EQ(out.substr(out.rfind("\nv ") + 3), std::string(c.text) + "\n") << c.text;
  }
}

TEST(ProtoFormatTest, RoundTripThroughGeneratedClasses) {
  // The values are picked for the encoding: 300 characters need a length of two varint bytes, as
  // one byte holds up to 127; a counter of zero and an empty help must still be written; and one
  // label value is a two-byte UTF-8 character.
  Gathering g = GatherOf({Desc("a_total", "first \"help\"\n", {"code"}), Desc("b", "", {"x", "y"}, {{"c", "k"}}),
                          Desc("u", "untyped", {})},
                         {{0, ValueType::Counter, 3, {"200"}},
                          {0, ValueType::Counter, 0, {"500"}},
                          {1, ValueType::Gauge, -2.5, {std::string(300, 'q'), "\xc3\xa9"}},
                          {2, ValueType::Untyped, std::numeric_limits<double>::infinity(), {}}});
  std::string out;
  WriteProtoDelimited(g, out);

  google::protobuf::io::ArrayInputStream raw(out.data(), static_cast<int>(out.size()));
  google::protobuf::io::CodedInputStream in(&raw);
  std::vector<io::prometheus::client::MetricFamily> families;
  std::uint32_t size;
  // A varint with the message's size comes before each family; reading one fails at the end of the
  // data, which ends the loop.
  while (in.ReadVarint32(&size)) {
    // Without the limit the parser would read on into the next family's bytes, as a protobuf
    // message does not mark its own end.
    auto limit = in.PushLimit(static_cast<int>(size));
    io::prometheus::client::MetricFamily f;
    ASSERT_TRUE(f.ParseFromCodedStream(&in));
    ASSERT_TRUE(in.ConsumedEntireMessage());
    // Puts the outer limit back so that the next size can be read.
    in.PopLimit(limit);
    families.push_back(std::move(f));
  }
  ASSERT_EQ(families.size(), 3u);
  const auto& a = families[0];
  EXPECT_EQ(a.name(), "a_total");
  EXPECT_EQ(a.help(), "first \"help\"\n");
  EXPECT_EQ(a.type(), io::prometheus::client::COUNTER);
  ASSERT_EQ(a.metric_size(), 2);
  EXPECT_EQ(a.metric(0).label(0).name(), "code");
  EXPECT_EQ(a.metric(0).label(0).value(), "200");
  EXPECT_EQ(a.metric(0).counter().value(), 3);
  // An absent counter would also read as 0 below, so its presence is checked apart from its value.
  EXPECT_TRUE(a.metric(1).has_counter());
  EXPECT_EQ(a.metric(1).counter().value(), 0);

  const auto& b = families[1];
  EXPECT_TRUE(b.has_help());
  EXPECT_EQ(b.type(), io::prometheus::client::GAUGE);
  ASSERT_EQ(b.metric(0).label_size(), 3);
  // The constant label c comes first, then the variable labels x and y.
  EXPECT_EQ(b.metric(0).label(0).name(), "c");
  EXPECT_EQ(b.metric(0).label(0).value(), "k");
  EXPECT_EQ(b.metric(0).label(1).value(), std::string(300, 'q'));
  EXPECT_EQ(b.metric(0).label(2).value(), "\xc3\xa9");
  EXPECT_EQ(b.metric(0).gauge().value(), -2.5);

  EXPECT_EQ(families[2].type(), io::prometheus::client::UNTYPED);
  EXPECT_TRUE(std::isinf(families[2].metric(0).untyped().value()));
  EXPECT_FALSE(families[2].metric(0).has_timestamp_ms());
}

TEST(NegotiationTest, AcceptHeader) {
  const std::string proto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
  // The higher q wins: protobuf at 0.6 beats text at 0.5 and loses when the two are swapped, and
  // q=0 rules it out. Protobuf needs both the right proto and the delimited encoding. Text of
  // version 1.0.0 does not count as an offer of text, so protobuf at 0.5 is taken there.
  // OpenMetrics entries do not decide the result, and headers that name nothing known get text.
  const struct {
    std::string accept;
    Format want;
  } cases[] = {
      {"", Format::Text},
      {"*/*", Format::Text},
      {"text/plain", Format::Text},
      {proto, Format::ProtoDelimited},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited", Format::ProtoDelimited},
      // What Prometheus asks by default, and with native histograms enabled.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::Text},
      {proto + ";q=0.8,application/openmetrics-text;version=1.0.0;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.2",
       Format::ProtoDelimited},
      {"text/plain;version=0.0.4;q=0.5," + proto + ";q=0.6", Format::ProtoDelimited},
      {proto + ";q=0.5,text/plain;version=0.0.4;q=0.6", Format::Text},
      {proto + ";q=0,text/plain", Format::Text},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", Format::Text},
      {"application/vnd.google.protobuf;proto=other;encoding=delimited", Format::Text},
      {"text/plain;version=1.0.0," + proto + ";q=0.5", Format::ProtoDelimited},
      {"*/*," + proto, Format::ProtoDelimited},
      {"garbage,,;;=", Format::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(Negotiate(c.accept), c.want) << c.accept;
}

TEST(NegotiationTest, AcceptEncodingGzip) {
  // The name must match as a whole and in lower case. Spaces around a list entry are ignored, but
  // one between the name and ";" makes it another name.
  const struct {
    const char* value;
    bool gzip;
  } cases[] = {
      {"", false},          {"gzip", true},           {"gzip, deflate", true}, {"deflate, gzip", true},
      {" gzip ", true},     {"gzip;q=1.0", true},     {"gzip ;q=1", false},    {"x-gzip", false},
      {"gzipped", false},   {"GZIP", false},          {"deflate,br", false},   {"identity, gzip;q=0.5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(GzipAccepted(c.value), c.gzip) << c.value;
}

}  // namespace
}  // namespace metrics
