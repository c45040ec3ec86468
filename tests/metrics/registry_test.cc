/*
 * Tests what the registry refuses at registration, what it refuses while gathering, how it orders
 * results and what a Gathering keeps alive, then compares the process metrics with the kernel's
 * own figures. FakeCollector separates what a collector describes from what it samples: with an
 * empty descriptor list, conflicts get past Register and surface in Gather. The general tests
 * build a Registry of their own, while several process tests share the one in ProcessRegistry.
 * Collectors may run on other threads during Gather, so the lambdas given to them share state
 * through atomics or separate elements.
 */
#include "metrics/registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>
#include <ctime>
#include <algorithm>

#include "metrics/counter.h"
#include "metrics/open_fds.h"
#include "metrics/process_collector.h"

namespace metrics {
namespace {

// A collector made of given descriptors and a sample factory.
class FakeCollector final : public Collector {
 public:
  // Without a sample factory the collector describes its descriptors but yields no samples. It
  // counts as costly unless told otherwise, so it takes the path that may run beside other
  // collectors.
  FakeCollector(std::vector<Desc> descs, std::function<void(SampleSink&, const std::vector<Desc>&)> collect = {},
                bool cheap = false)
      : descs_(std::move(descs)), collect_(std::move(collect)), cheap_(cheap) {}
  void Describe(DescSink& sink) override {
    for (const Desc& d : descs_) sink.Describe(d);
  }
  void Collect(SampleSink& sink) override {
    // Calling an empty std::function throws, so a collector made without a factory skips it.
    if (collect_) collect_(sink, descs_);
  }
  bool Cheap() const override { return cheap_; }

 private:
  std::vector<Desc> descs_;
  std::function<void(SampleSink&, const std::vector<Desc>&)> collect_;
  bool cheap_;
};

// A collector for registration tests, where descriptors matter and samples do not.
std::shared_ptr<FakeCollector> Describing(std::vector<Desc> descs) {
  return std::make_shared<FakeCollector>(std::move(descs));
}

// Hands in one sample and fails the test if the sink refuses it. ASSERT_TRUE returns from Put
// alone, so the calling collector goes on with its next sample.
void Put(SampleSink& sink, const Desc& d, ValueType t, double v, const std::vector<std::string>& labels) {
  const std::vector<std::string_view> views(labels.begin(), labels.end());
  auto st = sink.Collect(d, t, v, views);
  ASSERT_TRUE(st.has_value()) << st.error().message;
}

TEST(RegistryTest, RegistrationRejections) {
  struct Case {
    const char* what;
    std::vector<Desc> first;   // registered before, must succeed
    std::vector<Desc> second;  // the collector under test
    std::string error_part;    // empty: accepted
  };
  // Same name, help and label name, but another constant value: the pair must be able to sit in
  // one registry, although they come from different collectors.
  const Desc results_upnp("zavrik_exporter_results_cached", "Number of results taken from cache.", {}, {{"Cache", "UPNP"}});
  const Desc results_lua("zavrik_exporter_results_cached", "Number of results taken from cache.", {}, {{"Cache", "LUA"}});
  // Each case changes one thing. "same name and constant values" adds the descriptor n so that the
  // two collectors differ as a whole; without it the duplicate collector error of the next case
  // would come instead. "label order does not matter" gives c the values 1 and 2, so the
  // descriptors do not collide and the swapped a and b are what is tested.
  const Case cases[] = {
      {"invalid descriptor", {}, {Desc("bad-name", "h", {})}, "is invalid: \"bad-name\" is not a valid metric name"},
      {"other help", {Desc("m", "h1", {"a"})}, {Desc("m", "h2", {"a"})},
       "a previously registered descriptor with the same fully-qualified name as"},
      {"other label names", {Desc("m", "h", {"a"})}, {Desc("m", "h", {"b"})},
       "has different label names or a different help string"},
      {"label moved to constant", {Desc("m", "h", {"a"})}, {Desc("m", "h", {}, {{"a", "x"}})},
       "has different label names"},
      {"inconsistent within one collector", {}, {Desc("m", "h", {"a"}), Desc("m", "h", {"b"})},
       "descriptors reported by collector have inconsistent label names or help strings"},
      {"same name and constant values", {Desc("m", "h", {"a"})}, {Desc("m", "h", {"a"}), Desc("n", "h", {})},
       "already exists with the same fully-qualified name and const label values"},
      {"same descriptors as another collector", {Desc("m", "h", {"a"})}, {Desc("m", "h", {"a"})},
       "duplicate metrics collector registration attempted"},
      {"constant values tell them apart", {results_upnp}, {results_lua}, ""},
      {"same descriptor twice in one collector", {}, {Desc("m", "h", {"a"}), Desc("m", "h", {"a"})}, ""},
      {"label order does not matter", {Desc("m", "h", {"a", "b"}, {{"c", "1"}})}, {Desc("m", "h", {"b", "a"}, {{"c", "2"}})}, ""},
      {"describes nothing", {Desc("m", "h", {})}, {}, ""},
  };
  for (const Case& c : cases) {
    // A new registry per case keeps descriptors of earlier cases from causing conflicts.
    Registry r;
    if (!c.first.empty()) {
      ASSERT_TRUE(r.Register(Describing(c.first)).has_value()) << c.what;
    }
    auto st = r.Register(Describing(c.second));
    if (c.error_part.empty()) {
      // The streamed message is evaluated just on failure, so error() is not called on a result
      // that holds a value.
      EXPECT_TRUE(st.has_value()) << c.what << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st.has_value()) << c.what;
      // The message may name the descriptors around this part, so it is searched for and not
      // compared whole.
      EXPECT_NE(st.error().message.find(c.error_part), std::string::npos) << c.what << ": " << st.error().message;
    }
  }
}

TEST(RegistryTest, RejectedCollectorLeavesNoTrace) {
  Registry r;
  // The valid m comes before the invalid descriptor. A registry that recorded descriptors while
  // still checking would keep m, and the next registration would be refused.
  ASSERT_FALSE(r.Register(Describing({Desc("m", "h", {}), Desc("bad-", "h", {})})).has_value());
  EXPECT_TRUE(r.Register(Describing({Desc("m", "h", {})})).has_value());
}

TEST(RegistryTest, GatherSortsFamiliesAndSamples) {
  Registry r;
  // Names and labels are given out of order on purpose. The values follow the declared order b, a,
  // so {"2", "y"} means b=2 and a=y.
  auto c = std::make_shared<FakeCollector>(
      std::vector<Desc>{Desc("zeta", "z", {"b", "a"}), Desc("alpha", "a", {})}, [](SampleSink& sink, const auto& d) {
        Put(sink, d[0], ValueType::Gauge, 1, {"2", "y"});
        Put(sink, d[0], ValueType::Gauge, 2, {"1", "z"});
        Put(sink, d[0], ValueType::Gauge, 3, {"3", "x"});
        Put(sink, d[1], ValueType::Untyped, 4, {});
      });
  ASSERT_TRUE(r.Register(c).has_value());
  // A real counter whose name sorts between the two others, so families of different collectors
  // have to be merged into one order.
  auto counter = std::make_shared<Counter>("middle", "m");
  counter->Add(2.5);
  ASSERT_TRUE(r.Register(counter).has_value());

  auto g = r.Gather();
  ASSERT_TRUE(g.has_value()) << g.error().message;
  ASSERT_EQ(g->families().size(), 3u);
  EXPECT_EQ(g->families()[0].name, "alpha");
  EXPECT_EQ(g->families()[1].name, "middle");
  EXPECT_EQ(g->families()[1].samples[0].value(), 2.5);
  const Family& zeta = g->families()[2];
  EXPECT_EQ(zeta.type, ValueType::Gauge);
  // Labels in name order are a, b: sorted by a's value first.
  std::vector<double> order;
  // The a values x, y, z belong to the samples 3, 1, 2. Sorting by b, the label declared first,
  // would give 2, 1, 3.
  for (const Sample& s : zeta.samples) order.push_back(s.value());
  EXPECT_EQ(order, (std::vector<double>{3, 1, 2}));
}

TEST(RegistryTest, GatherConsistencyErrors) {
  struct Case {
    const char* what;
    std::function<void(SampleSink&, const std::vector<Desc>&)> collect;
    std::string error;
  };
  // These stay outside the collector, which describes nothing; described together, the two m
  // descriptors would already be refused by Register. The two n descriptors give the same labels
  // in different ways, one with a as a variable label and one with a as a constant.
  const std::vector<Desc> descs = {Desc("m", "help one", {"a"}), Desc("m", "help two", {"a"}),
                                   Desc("n", "h", {"a"}), Desc("n", "h", {}, {{"a", "x"}})};
  const Case cases[] = {
      {"same name and labels",
       [](SampleSink& s, const auto& d) {
         Put(s, d[0], ValueType::Gauge, 1, {"x"});
         Put(s, d[0], ValueType::Gauge, 2, {"x"});
       },
       "collected metric \"m\" {a=\"x\"} was collected before with the same name and label values"},
      {"same labels, one constant",
       [](SampleSink& s, const auto& d) {
         // Both samples end up as n with a="x", so they clash although their descriptors differ.
         Put(s, d[2], ValueType::Gauge, 1, {"x"});
         Put(s, d[3], ValueType::Gauge, 2, {});
       },
       "collected metric \"n\" {a=\"x\"} was collected before with the same name and label values"},
      {"other help",
       [](SampleSink& s, const auto& d) {
         // The first sample sets the family's help, so the error names the second one, labelled y.
         Put(s, d[0], ValueType::Gauge, 1, {"x"});
         Put(s, d[1], ValueType::Gauge, 2, {"y"});
       },
       "collected metric \"m\" {a=\"y\"} has help \"help two\" but should have \"help one\""},
      {"other type",
       [](SampleSink& s, const auto& d) {
         // The type is likewise set by the first sample, here gauge, and the counter after it is
         // at fault.
         Put(s, d[0], ValueType::Gauge, 1, {"x"});
         Put(s, d[0], ValueType::Counter, 2, {"y"});
       },
       "collected metric \"m\" {a=\"y\"} should be of type gauge"},
  };
  for (const Case& c : cases) {
    Registry r;
    // The lambda ignores the collector's own empty list and passes the shared one. It captures by
    // reference, which holds because the case and descs outlive this registry.
    ASSERT_TRUE(r.Register(std::make_shared<FakeCollector>(std::vector<Desc>{}, [&](SampleSink& s, const auto&) {
                  c.collect(s, descs);
                })).has_value());
    auto g = r.Gather();
    ASSERT_FALSE(g.has_value()) << c.what;
    // One collector hands in its samples in a fixed order, so the whole message can be compared.
    EXPECT_EQ(g.error().message, c.error) << c.what;
  }
}

TEST(RegistryTest, CostlyCollectorsRunConcurrently) {
  // Two collectors that each wait for the other to have started: gathering
  // finishes only if they run at the same time.
  Registry r;
  // Counts the collectors that have begun; atomic because they are expected to run on different
  // threads.
  std::atomic<int> started{0};
  const Desc d("m", "h", {"who"});
  for (const char* who : {"one", "two"}) {
    // The name is captured by value because the loop variable changes before Gather runs the
    // lambda.
    ASSERT_TRUE(r.Register(std::make_shared<FakeCollector>(std::vector<Desc>{}, [&, who](SampleSink& s, const auto&) {
                  // Announces itself before waiting. Run one after the other, the first collector
                  // would wait here without end, so a lack of concurrency shows as a hang and not
                  // as a failed check.
                  ++started;
                  while (started.load() < 2) std::this_thread::yield();
                  Put(s, d, ValueType::Gauge, 1, {who});
                })).has_value());
  }
  auto g = r.Gather();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->sample_count(), 2u);
}

// A sample keeps copies of its label values: collectors hand them over from
// room they reuse, on this thread and on others, and a gathering of
// thousands of samples (many blocks of copies) reads them back whole after
// it was moved, also when the next gathering is sized by this one.
TEST(RegistryTest, SamplesKeepCopiesOfTheirLabelValues) {
  Registry r;
  const Desc d("m", "h", {"who", "n"});
  constexpr int kEach = 3000;
  // The length varies with i: "cheap" and 100 give "cheap-xxx", as 100 % 97 is 3. The copies thus
  // fall at uneven offsets.
  const auto value = [](std::string_view who, int i) { return std::string(who) + "-" + std::string(i % 97, 'x'); };
  for (const char* who : {"cheap", "costly", "other"}) {
    // One collector takes the cheap path and two the costly one, so samples taken in different
    // ways end up in the same family.
    const bool cheap = std::string_view(who) == "cheap";
    ASSERT_TRUE(r.Register(std::make_shared<FakeCollector>(
                               std::vector<Desc>{},
                               [&, who](SampleSink& s, const auto&) {
                                 std::string room;
                                 for (int i = 0; i < kEach; ++i) {
                                   // The same string is refilled for each sample, as a collector
                                   // with a reused buffer would do.
                                   room = value(who, i);
                                   const std::string n = std::to_string(i);
                                   ASSERT_TRUE(s.Collect(d, ValueType::Gauge, i, {room, n}).has_value());
                                   // Overwrites the value at its old length once the sample is
                                   // handed in; a sample that had kept a view would read question
                                   // marks.
                                   room.assign(room.size(), '?');
                                 }
                               },
                               cheap))
                    .has_value());
  }
  for (int round = 0; round < 2; ++round) {
    auto g = r.Gather();
    ASSERT_TRUE(g.has_value()) << g.error().message;
    // The samples are read through the moved gathering, so what they point to has to survive the
    // move.
    Gathering moved = std::move(*g);
    ASSERT_EQ(moved.families().size(), 1u);
    ASSERT_EQ(moved.sample_count(), 3u * kEach);
    int checked = 0;
    for (const Sample& s : moved.families()[0].samples) {
      // The sample's value is its i, from which both labels can be worked out again, whatever
      // order the samples were sorted into.
      const int i = static_cast<int>(s.value());
      ASSERT_EQ(s.variable_label(1), std::to_string(i));
      // None of the three names holds a "-", so the first one ends the name.
      const std::string_view who = s.variable_label(0).substr(0, s.variable_label(0).find('-'));
      ASSERT_EQ(s.variable_label(0), value(who, i));
      ++checked;
    }
    EXPECT_EQ(checked, 3 * kEach);
  }
}

// A collector whose descriptors are replaced while a gathering is read (a
// reload) hands in their owner: the gathering keeps it, costly collectors
// on other threads too, and lets it go with itself.
TEST(RegistryTest, GatheringKeepsWhatCollectorsHeld) {
  Registry r;
  // Weak pointers watch the descriptors without keeping them alive.
  std::vector<std::weak_ptr<const Desc>> owners(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(r.Register(std::make_shared<FakeCollector>(std::vector<Desc>{}, [&, i](SampleSink& s, const auto&) {
                  // The descriptor is made during the collection, so without Hold it would be
                  // destroyed as the lambda returns, while the sample still refers to it.
                  auto desc = std::make_shared<const Desc>(i == 0 ? "m0" : "m1", "h", std::vector<std::string>{});
                  Put(s, *desc, ValueType::Gauge, i, {});
                  s.Hold(desc);
                  // Each collector writes its own element of a vector sized beforehand, so the two
                  // need no lock.
                  owners[i] = desc;  // the collector's own reference goes here
                })).has_value());
  }
  {
    // The inner scope ends the gathering while the registry lives on, so the expiry checked after
    // it shows that the gathering was the last owner.
    auto g = r.Gather();
    ASSERT_TRUE(g.has_value()) << g.error().message;
    ASSERT_EQ(g->families().size(), 2u);
    EXPECT_EQ(g->families()[1].samples[0].desc().fq_name(), "m1");
    for (const auto& o : owners) EXPECT_FALSE(o.expired());
  }
  for (const auto& o : owners) EXPECT_TRUE(o.expired());
}

// A registry holding the process metrics only, as main registers them.
Registry& ProcessRegistry() {
  static Registry registry;
  // A static initialiser runs once, so later calls reuse the registered collector; registering a
  // second one with the same descriptors would be refused as a duplicate. A failed registration is
  // reported in whichever test calls this.
  static const bool registered = registry.Register(NewProcessCollector()).has_value();
  EXPECT_TRUE(registered);
  return registry;
}

TEST(RegistryTest, ProcessCollectorGivesTheProcessMetrics) {
  auto g = ProcessRegistry().Gather();
  ASSERT_TRUE(g.has_value()) << g.error().message;
  std::vector<std::string_view> names;
  for (const Family& f : g->families()) names.push_back(f.name);
  // The names are looked up one by one, so further families would not fail the test.
  for (std::string_view want : {"process_cpu_seconds_total", "process_max_fds", "process_open_fds",
                                "process_resident_memory_bytes", "process_start_time_seconds",
                                "process_virtual_memory_bytes", "process_virtual_memory_max_bytes"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
  for (const Family& f : g->families()) {
    if (f.name == "process_start_time_seconds") {
      // 1.6e9 seconds after the epoch falls in 2020, so a start time counted from boot, or in
      // another unit, fails one of the two bounds.
      EXPECT_GT(f.samples[0].value(), 1.6e9);
      EXPECT_LT(f.samples[0].value(), static_cast<double>(std::time(nullptr)) + 1);
    }
    if (f.name == "process_open_fds") {
      EXPECT_GE(f.samples[0].value(), 3);
    }
  }
}

// Open descriptors are counted afresh on every gathering, also when there
// are more than one directory read returns, by the kernel's count and by
// listing the directory alike; both count what a listing shows.
TEST(RegistryTest, ProcessOpenFdsFollowOpenedDescriptors) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The test opens 500 descriptors on top of those already open; 700 leaves some 200 for the
  // latter.
  if (limit.rlim_cur < 700) GTEST_SKIP() << "descriptor limit too low";
  // A negative result means that the kernel reports no usable size, in which case there is nothing
  // to compare.
  if (OpenFdsFromSize() >= 0) {
    EXPECT_EQ(OpenFdsFromSize(), OpenFdsByListing());
  } else {
    std::cout << "this kernel gives /proc/self/fd no size: the listing alone is covered\n";
  }
  struct Way {
    const char* name;
    int (*count)();
  };
  for (const Way& way : {Way{"default", CountOpenFds}, Way{"size", OpenFdsFromSize}, Way{"listing", OpenFdsByListing}}) {
    SCOPED_TRACE(way.name);
    if (way.count() < 0) continue;  // the size, on a kernel without it
    Registry r;
    // The counting function is handed to the collector, so each way is tested through a whole
    // gathering and not just by itself.
    ASSERT_TRUE(r.Register(NewProcessCollector({.count_open_fds = way.count})).has_value());
    // Gathers anew on each call and gives -1 if the family is missing, which the check of before
    // would catch.
    auto open_fds = [&r] {
      auto g = r.Gather();
      EXPECT_TRUE(g.has_value());
      for (const Family& f : g->families()) {
        if (f.name == "process_open_fds") return f.samples[0].value();
      }
      return -1.0;
    };
    const double before = open_fds();
    ASSERT_GE(before, 4);  // standard input, output, error and the listing's
    std::vector<int> fds;
    for (int i = 0; i < 500; ++i) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const double during = open_fds();
    // Closed before the comparison, so that the next way starts from the same number of open
    // descriptors.
    for (int fd : fds) ::close(fd);
    EXPECT_EQ(during, before + 500);
    // The count must fall back exactly, which shows that no old count is kept and that gathering
    // leaves no descriptor open.
    EXPECT_EQ(open_fds(), before);
  }
}

// A count that fails leaves process_open_fds out and the rest in.
TEST(RegistryTest, ProcessOpenFdsLeftOutWhenUncounted) {
  Registry r;
  // A negative count stands for failure here, as it does for the functions in the test above.
  ASSERT_TRUE(r.Register(NewProcessCollector({.count_open_fds = [] { return -1; }})).has_value());
  auto g = r.Gather();
  ASSERT_TRUE(g.has_value()) << g.error().message;
  std::vector<std::string_view> names;
  for (const Family& f : g->families()) names.push_back(f.name);
  EXPECT_EQ(std::find(names.begin(), names.end(), "process_open_fds"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "process_max_fds"), names.end());
}

// The figures are those of /proc/self/stat, whence the reference clients
// take them: the CPU time between the readings before and after gathering
// (there in clock ticks), the sizes within what the gathering itself may
// allocate, the start time the same.
TEST(RegistryTest, ProcessFiguresAreThoseOfProcSelfStat) {
  struct Stat {
    double cpu, start, vsize, rss;
  };
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // Reads the same figures straight from /proc, in the units the metrics use: seconds and bytes.
  const auto read_stat = [&] {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in brackets and may itself hold spaces or brackets, so the fields
    // are split after the last ")" and the space behind it.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    // Three empty entries make the index equal to the field number, so that f[14] is field 14.
    std::vector<std::string> f(3);  // fields 1 and 2 are before ")"
    for (std::string x; fields >> x;) f.push_back(x);
    std::ifstream boot("/proc/stat");
    double btime = 0;
    for (std::string line; std::getline(boot, line);) {
      // The boot time in seconds since the epoch; the process start is given relative to it.
      if (line.starts_with("btime ")) btime = std::stod(line.substr(6));
    }
    // With 100 ticks a second, a start field of 5000 means 50 seconds after boot. The resident
    // size is counted in pages, hence the factor.
    return Stat{(std::stod(f[14]) + std::stod(f[15])) / ticks, std::stod(f[22]) / ticks + btime, std::stod(f[23]),
                std::stod(f[24]) * page};
  };
  // Some CPU time to count.
  volatile double sink = 0;
  for (int i = 0; i < 20'000'000; ++i) sink = sink + i;
  const Stat before = read_stat();
  // A running process always has a virtual size; qemu-user's emulated
  // /proc/self/stat gives zeros there and in the times, so there is
  // nothing to compare with.
  if (before.vsize == 0) GTEST_SKIP() << "/proc/self/stat gives no figures here (qemu-user emulates it)";
  auto g = ProcessRegistry().Gather();
  // Read right after gathering and before any check, so that the two readings enclose the gathered
  // CPU time closely.
  const Stat after = read_stat();
  ASSERT_TRUE(g.has_value()) << g.error().message;
  // The keys are views of names held by the gathering, so this map must not outlive g.
  std::map<std::string_view, double> got;
  for (const Family& f : g->families()) got[f.name] = f.samples[0].value();
  EXPECT_GT(got["process_cpu_seconds_total"], 0);
  EXPECT_GE(got["process_cpu_seconds_total"], before.cpu);
  // User and system time are each cut to whole ticks in /proc, so their sum can fall short by up
  // to two ticks, or 0.02 seconds at 100 a second.
  EXPECT_LE(got["process_cpu_seconds_total"], after.cpu + 2 / ticks);
  EXPECT_NEAR(got["process_start_time_seconds"], before.start, 0.001);
  // Allows 4 MiB either way, as gathering may itself map memory.
  EXPECT_NEAR(got["process_virtual_memory_bytes"], before.vsize, 4 << 20);
  EXPECT_NEAR(got["process_resident_memory_bytes"], before.rss, 4 << 20);
}

// The limits are read afresh on every gathering; unlimited reads as the
// largest 64-bit value.
TEST(RegistryTest, ProcessLimitsFollowTheSoftLimits) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  // The minimum keeps this from raising a soft limit already below 777. The hard limit stays as it
  // was, so the old soft limit can be set again without privileges.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 777);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto g = ProcessRegistry().Gather();
  // Restored before the gathering is checked, so a failed assertion does not leave the lowered
  // limit to the tests that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(g.has_value()) << g.error().message;
  rlimit as{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &as), 0);
  // As a double this literal is 2^64, the nearest one to the largest 64-bit value.
  const double want_as = as.rlim_cur == RLIM_INFINITY ? 18446744073709551615.0 : static_cast<double>(as.rlim_cur);
  // Counts the families found; without it the test would pass if both were missing.
  int seen = 0;
  for (const Family& f : g->families()) {
    if (f.name == "process_max_fds") {
      EXPECT_EQ(f.samples[0].value(), static_cast<double>(lowered.rlim_cur));
      ++seen;
    }
    if (f.name == "process_virtual_memory_max_bytes") {
      EXPECT_EQ(f.samples[0].value(), want_as);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace metrics
