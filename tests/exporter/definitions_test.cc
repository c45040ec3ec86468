/*
 * Follows metric definitions from JSON text to the prepared form used for export. The Decode
 * functions turn text into plain structs, Prepare derives the cache time, value type, scale and
 * descriptor from them, and the Read functions do the file access and report failures as one
 * message. The plain and the Lua files share many keys but differ in their outer shape, so several
 * tests put one entry through both. Most inputs are inline; the failure tests need real files from
 * TempFiles, and the last test loads the definition files in the source directory.
 */
#include "exporter/definitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace exporter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file in a fresh temporary directory, removed with the fixture.
class TempFiles {
 public:
  TempFiles() {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal. The result points into that array and is copied into dir_ before the array
    // goes away.
    char tmpl[] = "/tmp/zx_defs_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~TempFiles() { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) const {
    std::string path = dir_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the content is on disk before the path is returned. Writing the same name again
    // replaces the old content.
    std::ofstream(path) << content;
    return path;
  }
  // Creates nothing, so it can name a missing file. An empty name gives the directory itself with
  // a trailing slash.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

TEST(DecodeMetrics, FieldsAndKeyMatching) {
  // The second entry mixes the case of its keys ("SERVICE", "promdesc") and they must still match.
  // It also has an unknown key with nested content, and gives "Desc" and "metricType" values of
  // unrelated types; those two are filled by Prepare, so the decoder has to pass over them without
  // an error.
  auto metrics = DecodeMetrics(R"([
    {"service":"urn:dslforum-org:service:WANCommonInterfaceConfig:1","action":"GetTotalBytesReceived",
     "result":"TotalBytesReceived","promDesc":{"fqName":"bytes","help":"h","varLabels":["gateway"]},
     "promType":"CounterValue","cacheEntryTTL":60},
    {"SERVICE":"s","Action":"a","actionargument":{"name":"NewIndex","isIndex":true,
     "providerAction":"GetCount","VALUE":"Count"},"OKVALUE":"Up","unknownKey":{"x":[1]},
     "Desc":"set by preparation only","metricType":[1],
     "promdesc":{"FQNAME":"n","fixedlabels":{"b":"2","a":"1"}}},
    {"service":"s","actionArgument":null}
  ])");
  ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
  // Stops the test on a wrong count, because the lines below index the entries directly.
  ASSERT_EQ(metrics->size(), 3u);
  const Metric& m0 = (*metrics)[0];
  EXPECT_EQ(m0.Service, "urn:dslforum-org:service:WANCommonInterfaceConfig:1");
  EXPECT_EQ(m0.Action, "GetTotalBytesReceived");
  EXPECT_EQ(m0.Result, "TotalBytesReceived");
  EXPECT_EQ(m0.PromDesc.FqName, "bytes");
  EXPECT_EQ(m0.PromDesc.Help, "h");
  EXPECT_THAT(m0.PromDesc.VarLabels, ElementsAre("gateway"));
  EXPECT_EQ(m0.PromType, "CounterValue");
  EXPECT_EQ(m0.CacheEntryTTL, 60);
  EXPECT_FALSE(m0.ActionArgument.has_value());

  const Metric& m1 = (*metrics)[1];
  EXPECT_EQ(m1.Service, "s");
  EXPECT_EQ(m1.Action, "a");
  EXPECT_EQ(m1.OkValue, "Up");
  ASSERT_TRUE(m1.ActionArgument.has_value());
  EXPECT_EQ(m1.ActionArgument->Name, "NewIndex");
  EXPECT_TRUE(m1.ActionArgument->IsIndex);
  EXPECT_EQ(m1.ActionArgument->ProviderAction, "GetCount");
  EXPECT_EQ(m1.ActionArgument->Value, "Count");
  EXPECT_EQ(m1.PromDesc.FqName, "n");
  // Just the count is checked here; the order of fixed labels is covered by the
  // LabelsAndFixedLabelValues test.
  EXPECT_EQ(m1.PromDesc.FixedLabels.size(), 2u);

  // An explicit null for the argument reads the same as the absent key in the first entry.
  EXPECT_FALSE((*metrics)[2].ActionArgument.has_value());
}

TEST(DecodeMetrics, EmptyAndNull) {
  // A top-level null counts as an empty list here, while the Lua decoder refuses it, as the
  // failure table below shows.
  for (const char* json : {"[]", "null", " [ ] "}) {
    auto metrics = DecodeMetrics(json);
    ASSERT_TRUE(metrics.has_value()) << json;
    EXPECT_TRUE(metrics->empty()) << json;
  }
}

TEST(DecodeLuaMetricsFile, Fields) {
  // "luaPage" and "LuaMetricDef" carry the names of members that Prepare fills. Their values here,
  // a number and a string, would not fit those members, so decoding succeeds only if the keys are
  // ignored.
  auto file = DecodeLuaMetricsFile(R"({
    "labelRenames":[{"matchRegex":"(?i)wlan","renameLabel":"wifi"}],
    "metrics":[{"path":"GET:data.lua","params":"page=overview","resultPath":"data.net.*",
                "resultKey":"up","okValue":"1","promDesc":{"fqName":"x","varLabels":["Name"]},
                "promType":"GaugeValue","cacheEntryTTL":120,"luaPage":1,"LuaMetricDef":"x"}]})");
  ASSERT_TRUE(file.has_value()) << file.error().message;
  ASSERT_EQ(file->LabelRenames.size(), 1u);
  EXPECT_EQ(file->LabelRenames[0].MatchRegex, "(?i)wlan");
  EXPECT_EQ(file->LabelRenames[0].RenameLabel, "wifi");
  ASSERT_EQ(file->Metrics.size(), 1u);
  const LuaMetric& m = file->Metrics[0];
  EXPECT_EQ(m.Path, "GET:data.lua");
  EXPECT_EQ(m.Params, "page=overview");
  EXPECT_EQ(m.ResultPath, "data.net.*");
  EXPECT_EQ(m.ResultKey, "up");
  EXPECT_EQ(m.OkValue, "1");
  EXPECT_EQ(m.PromType, "GaugeValue");
  EXPECT_EQ(m.CacheEntryTTL, 120);
}

// Every way a file fails, with the whole message line.
TEST(ReadDefinitions, FailureMessages) {
  TempFiles files;
  // The message is compared as a prefix, since some rows end before a temporary path or further
  // parser detail. Positions count from zero: "[1].promDesc.fixedLabels.a" is label "a" in the
  // second entry, and Lua positions start with the list's name, as in "metrics[0]". An integer
  // must be written as one: 1e3 is refused although it equals 1000, and 9223372036854775808 is one
  // more than a signed 64-bit integer holds.
  struct Case {
    bool lua;
    const char* content;  // nullptr: the file does not exist
    const char* message;
  } cases[] = {
      {false, nullptr, "error reading metric file: open "},
      {false, "{}", "error parsing JSON: expected array, got object"},
      {false, "[", "error parsing JSON: incomplete JSON at line 1, column 2"},
      {false, R"([{"cacheEntryTTL":60.5}])", "error parsing JSON: [0].cacheEntryTTL: expected integer, got number 60.5"},
      {false, R"([{"cacheEntryTTL":"60"}])", "error parsing JSON: [0].cacheEntryTTL: expected integer, got string"},
      {false, R"([{"cacheEntryTTL":1e3}])", "error parsing JSON: [0].cacheEntryTTL: expected integer"},
      {false, R"([{"cacheEntryTTL":9223372036854775808}])", "error parsing JSON: [0].cacheEntryTTL: number"},
      {false, R"([{},{"promDesc":{"fixedLabels":{"a":1}}}])",
       "error parsing JSON: [1].promDesc.fixedLabels.a: expected string, got number"},
      {false, R"([{"promDesc":{"varLabels":"x"}}])", "error parsing JSON: [0].promDesc.varLabels: expected array"},
      {false, R"([{"actionArgument":{"IsIndex":"true"}}])",
       "error parsing JSON: [0].actionArgument.IsIndex: expected boolean, got string"},
      {false, R"([{"service":"s"},null])", "error parsing JSON: [1]: expected object, got null"},
      {false, R"([{"scale":0}])", "error parsing JSON: [0].scale: expected a number above 0, got 0"},
      {false, R"([{"scale":-0.5}])", "error parsing JSON: [0].scale: expected a number above 0, got -0.5"},
      {false, R"([{"scale":"0.1"}])", "error parsing JSON: [0].scale: expected number, got string"},
      {false, R"([{"scale":1e999}])", "error parsing JSON: "},
      {true, nullptr, "error reading lua metric file: open "},
      {true, "[]", "error parsing lua JSON: expected object, got array"},
      {true, "null", "error parsing lua JSON: expected object, got null"},
      {true, R"({"metrics":[{"cacheEntryTTL":60.5}]})", "error parsing lua JSON: metrics[0].cacheEntryTTL: expected integer"},
      {true, R"({"metrics":[{"scale":-1}]})", "error parsing lua JSON: metrics[0].scale: expected a number above 0, got -1"},
      {true, R"({"metrics":[null]})", "error parsing lua JSON: metrics[0]: expected object, got null"},
      {true, R"({"labelRenames":[null]})", "error parsing lua JSON: labelRenames[0]: expected object, got null"},
      {true, R"({"labelRenames":[{"matchRegex":"ok"},{"matchRegex":"(unbalanced"},{"matchRegex":"[also"}]})",
       "error compiling lua rename regex: missing ): (unbalanced"},
  };
  // In the last row the second and third patterns are both broken, yet the message names
  // "(unbalanced": the first bad pattern in file order is the one reported.
  for (const Case& c : cases) {
    std::string path = c.content ? files.Write("defs.json", c.content) : files.Path("missing.json");
    // The error is read without asking first whether there is one, so this table is for failing
    // input; a row that parses belongs in another test.
    std::string message = c.lua ? ReadLuaMetrics(path).error().message : ReadMetrics(path).error().message;
    EXPECT_THAT(message, StartsWith(c.message)) << (c.content ? c.content : "missing");
  }
  // The system's reason follows the path, which changes from run to run, so it is looked for
  // anywhere in the message.
  EXPECT_THAT(ReadMetrics(files.Path("missing.json")).error().message, HasSubstr("No such file or directory"));
  // A directory opens, but is no definition file.
  EXPECT_EQ(ReadMetrics(files.Path("")).error().message,
            "error reading metric file: open " + files.Path("") + ": not a regular file");
}

// One definition object, as the only entry of each file, prepared.
std::pair<PreparedMetric, PreparedLuaMetric> PreparedInBothFiles(const std::string& entry) {
  // The same entry is wrapped once as a bare array and once under "metrics", so a key tested
  // through this helper must act alike in both kinds of file.
  auto metrics = DecodeMetrics("[" + entry + "]");
  auto lua = DecodeLuaMetricsFile(R"({"metrics":[)" + entry + "]}");
  if (!metrics || !lua) {
    // ASSERT macros need a function returning void, so the failure is recorded by hand and the
    // caller goes on with default-constructed metrics.
    ADD_FAILURE() << entry;
    return {};
  }
  return {Prepare((*metrics)[0]), Prepare(lua->Metrics[0])};
}

TEST(Prepare, CacheEntryTTLFloor) {
  // Values below 30 are raised to 30 and larger ones are kept: 29 becomes 30, 31 stays 31. Absent,
  // zero and negative values end at the same floor, down to the smallest 64-bit integer.
  struct Case {
    const char* ttl;  // as written in the file; nullptr: absent
    std::int64_t want;
  } cases[] = {{nullptr, 30}, {"0", 30},   {"-5", 30},   {"29", 30},
               {"30", 30},    {"31", 31},  {"300", 300}, {"-9223372036854775808", 30}};
  for (const Case& c : cases) {
    std::string entry = c.ttl ? std::string(R"({"cacheEntryTTL":)") + c.ttl + "}" : "{}";
    auto [metric, lua] = PreparedInBothFiles(entry);
    EXPECT_EQ(metric.CacheEntryTTL, c.want) << entry;
    EXPECT_EQ(lua.CacheEntryTTL, c.want) << entry;
  }
}

// "scale" in either file; without it a value is exported as it comes.
TEST(Prepare, Scale) {
  // Results are compared exactly, not within a tolerance. For 3 at scale 0.1 the row wants 0.3,
  // while a plain double product of 3 and 0.1 is 0.30000000000000004, so Scaled cannot simply
  // multiply. The last row's number has no exact double; both sides round to the same one, and
  // scale 1 must leave it alone.
  struct Case {
    const char* scale;  // as written in the file; nullptr: absent
    double value;
    double want;
  } cases[] = {
      {nullptr, 65, 65},  {"null", 65, 65}, {"1", 65, 65},          {"0.1", 3, 0.3},
      {"0.1", 65, 6.5},   {"125", 250000, 31250000}, {"0.125", 8e6, 1e6}, {"0.01", 60, 0.6},
      {"1e-3", 7, 0.007}, {"0.3", 10, 3},   {"2.5", 4, 10},         {"1", 18446744073709551615.0, 18446744073709551615.0},
  };
  for (const Case& c : cases) {
    std::string entry = c.scale ? std::string(R"({"scale":)") + c.scale + "}" : "{}";
    auto [metric, lua] = PreparedInBothFiles(entry);
    EXPECT_EQ(Scaled(metric, c.value), c.want) << entry << " of " << c.value;
    EXPECT_EQ(Scaled(lua, c.value), c.want) << entry << " of " << c.value;
  }
}

TEST(Prepare, ValueTypes) {
  // The names match exactly, including case. Anything else, such as "gaugeValue" or the empty
  // string, becomes Untyped instead of an error.
  struct Case {
    const char* promType;
    metrics::ValueType want;
  } cases[] = {
      {"CounterValue", metrics::ValueType::Counter}, {"GaugeValue", metrics::ValueType::Gauge},
      {"UntypedValue", metrics::ValueType::Untyped}, {"gaugeValue", metrics::ValueType::Untyped},
      {"GAUGEVALUE", metrics::ValueType::Untyped},   {"", metrics::ValueType::Untyped},
      {"Gauge", metrics::ValueType::Untyped},
  };
  for (const Case& c : cases) EXPECT_EQ(getValueType(c.promType), c.want) << c.promType;

  auto metrics = DecodeMetrics(R"([{"promType":"GaugeValue"},{}])");
  ASSERT_TRUE(metrics.has_value());
  // The list is handed over here, so metrics should not be read afterwards. The prepared entries
  // keep the input order, which the indexes below depend on.
  const std::vector<PreparedMetric> prepared = Prepare(std::move(*metrics));
  EXPECT_EQ(prepared[0].MetricType, metrics::ValueType::Gauge);
  EXPECT_EQ(prepared[1].MetricType, metrics::ValueType::Untyped);
}

TEST(Prepare, LabelsAndFixedLabelValues) {
  auto metrics = DecodeMetrics(R"([
    {"promDesc":{"fqName":"hosts","varLabels":["HostName","MACAddress"],
                 "fixedLabels":{"zone":"b","area":"a","Mid":"m"}}},
    {"promDesc":{"fqName":"hosts","fixedLabels":{"area":"a","Mid":"m","zone":"b"}}},
    {"promDesc":{"fqName":"plain"}}])");
  ASSERT_TRUE(metrics.has_value());
  const std::vector<PreparedMetric> prepared = Prepare(std::move(*metrics));
  const PreparedMetric& m = prepared[0];
  // Written names stay for the result lookups; the descriptor gets them lower-cased.
  EXPECT_THAT(m.PromDesc.VarLabels, ElementsAre("HostName", "MACAddress"));
  // Lower-casing affects the descriptor's copy of the names; a lookup in a result still needs
  // "HostName" as written.
  EXPECT_THAT(m.Desc->variable_labels(), ElementsAre("hostname", "macaddress"));
  // Ascending byte order of the names: "Mid" < "area" < "zone".
  EXPECT_EQ(m.fixedLabelValues, "m,a,b,");
  // The second entry lists the same fixed labels in a different order and must give the same
  // string. Each value is followed by a comma, the last one too, and no labels give an empty
  // string.
  EXPECT_EQ(prepared[1].fixedLabelValues, m.fixedLabelValues);
  EXPECT_EQ(prepared[2].fixedLabelValues, "");
}

// The descriptor is built once and keeps its validation error.
TEST(Prepare, DescriptorValidation) {
  // Variable label names are lower-cased before they are checked, which shows in two rows:
  // "Bad-Label" is reported as "bad-label", and "Name" with "name" counts as a duplicate. Variable
  // and fixed labels share one set of names, so "cache" in both is a duplicate as well. Names
  // starting with two underscores are refused in either place.
  struct Case {
    const char* promDesc;
    const char* error;  // substring; empty: valid
  } cases[] = {
      {R"({"fqName":"ok_name:total","varLabels":["HostName","_x"],"fixedLabels":{"Cache":"UPNP"}})", ""},
      {R"({"fqName":"1bad"})", "\"1bad\" is not a valid metric name"},
      {R"({"fqName":"bad-name"})", "is not a valid metric name"},
      {R"({"fqName":""})", "is not a valid metric name"},
      {R"({"fqName":"m","fixedLabels":{"bad-label":"v"}})", "\"bad-label\" is not a valid label name"},
      {R"({"fqName":"m","varLabels":["Bad-Label"]})", "\"bad-label\" is not a valid label name"},
      {R"({"fqName":"m","varLabels":["__reserved"]})", "\"__reserved\" is not a valid label name"},
      {R"({"fqName":"m","fixedLabels":{"__x":"v"}})", "is not a valid label name"},
      {R"({"fqName":"m","varLabels":["Name","name"]})", "duplicate label names"},
      {R"({"fqName":"m","varLabels":["cache"],"fixedLabels":{"cache":"v"}})", "duplicate label names"},
  };
  for (const Case& c : cases) {
    auto metrics = DecodeMetrics(std::string(R"([{"promDesc":)") + c.promDesc + "}]");
    ASSERT_TRUE(metrics.has_value()) << c.promDesc;
    const PreparedMetric m = Prepare((*metrics)[0]);
    // A descriptor exists even for an invalid definition, because it is what carries the error;
    // preparing does not fail.
    ASSERT_NE(m.Desc, nullptr);
    if (*c.error == '\0') {
      EXPECT_TRUE(m.Desc->ok()) << c.promDesc << ": " << m.Desc->error();
    } else {
      EXPECT_THAT(m.Desc->error(), HasSubstr(c.error)) << c.promDesc;
    }
  }
}

TEST(Prepare, LuaPageAndValueDefinition) {
  auto file = DecodeLuaMetricsFile(R"({"metrics":[{"path":"data.lua","params":"a=1&b=2","resultPath":"x.*",
    "resultKey":"v","okValue":"on","promDesc":{"fqName":"f","varLabels":["Name","MAC"]}}]})");
  ASSERT_TRUE(file.has_value());
  // One flat entry is split in two: path and params describe the page to fetch, while the result
  // path, key, ok value and labels describe how to find values in it. The labels end up in two
  // spellings, as written for the lookup and lower-cased in the descriptor.
  const PreparedLuaMetric m = Prepare(file->Metrics[0]);
  EXPECT_EQ(m.LuaPage.Path, "data.lua");
  EXPECT_EQ(m.LuaPage.Params, "a=1&b=2");
  EXPECT_EQ(m.LuaMetricDef.Path, "x.*");
  EXPECT_EQ(m.LuaMetricDef.Key, "v");
  EXPECT_EQ(m.LuaMetricDef.OkValue, "on");
  EXPECT_THAT(m.LuaMetricDef.Labels, ElementsAre("Name", "MAC"));
  EXPECT_THAT(m.Desc->variable_labels(), ElementsAre("name", "mac"));
}

TEST(CompileRenames, KeepsFileOrderAndSearchesUnanchored) {
  // Patterns are searched for anywhere in the text unless they anchor themselves. In "my wlan0"
  // the second finds "wlan0", ignoring case, but "^wlan" fails because the text starts with "my".
  // An empty pattern is valid and matches any text, even an empty one.
  auto renames = CompileRenames({{"^wlan", "first"}, {"(?i)WLAN\\d", "second"}, {"", "any"}});
  ASSERT_TRUE(renames.has_value()) << renames.error().message;
  ASSERT_EQ(renames->size(), 3u);
  EXPECT_EQ((*renames)[0].Name, "first");
  EXPECT_EQ((*renames)[1].Name, "second");
  EXPECT_EQ((*renames)[2].Name, "any");
  EXPECT_TRUE(RE2::PartialMatch("wlan0", *(*renames)[0].Pattern));
  EXPECT_FALSE(RE2::PartialMatch("my wlan0", *(*renames)[0].Pattern));
  EXPECT_TRUE(RE2::PartialMatch("my wlan0", *(*renames)[1].Pattern));
  EXPECT_TRUE(RE2::PartialMatch("", *(*renames)[2].Pattern));
}

TEST(ReadLuaMetrics, PreparesInFileOrder) {
  TempFiles files;
  // Unlike ReadMetrics, whose result still has to go through Prepare, this returns metrics already
  // prepared and patterns already compiled.
  auto lua = ReadLuaMetrics(files.Write("lua.json", R"({"labelRenames":[{"matchRegex":"a","renameLabel":"A"}],
    "metrics":[{"path":"one","promDesc":{"fqName":"m1"}},{"path":"two","cacheEntryTTL":5,
               "promDesc":{"fqName":"m2","varLabels":["X"]}}]})"));
  ASSERT_TRUE(lua.has_value()) << lua.error().message;
  ASSERT_EQ(lua->luaMetrics.size(), 2u);
  EXPECT_EQ(lua->luaMetrics[0].LuaPage.Path, "one");
  EXPECT_EQ(lua->luaMetrics[1].LuaPage.Path, "two");
  // The file says 5; 30 shows that the floor was applied while reading.
  EXPECT_EQ(lua->luaMetrics[1].CacheEntryTTL, 30);
  EXPECT_THAT(lua->luaMetrics[1].Desc->variable_labels(), ElementsAre("x"));
  ASSERT_EQ(lua->labelRenames.size(), 1u);
  EXPECT_EQ(lua->labelRenames[0].Name, "A");
}

TEST(ShippedFiles, DecodeWithValidDescriptors) {
  // ZX_SOURCE_DIR has to be a string literal, since it is joined to the file name by placing the
  // two side by side.
  for (const char* file : {ZX_SOURCE_DIR "/metrics.json", ZX_SOURCE_DIR "/metrics-igd.json"}) {
    auto metrics = ReadMetrics(file);
    ASSERT_TRUE(metrics.has_value()) << metrics.error().message;
    // Without this check an empty list would pass, as the loop below would have nothing to look
    // at. It must come before the list is moved into Prepare.
    EXPECT_FALSE(metrics->empty());
    for (const PreparedMetric& m : Prepare(std::move(*metrics))) {
      EXPECT_TRUE(m.Desc->ok()) << m.PromDesc.FqName << ": " << m.Desc->error();
    }
  }
  // Reading also compiles the rename patterns, so a broken pattern in this file fails the test at
  // the next line.
  auto lua = ReadLuaMetrics(ZX_SOURCE_DIR "/metrics-lua.json");
  ASSERT_TRUE(lua.has_value()) << lua.error().message;
  EXPECT_FALSE(lua->luaMetrics.empty());
  // A bad name does not stop the reading but stays in the descriptor, so each one is asked here.
  for (const PreparedLuaMetric& m : lua->luaMetrics) EXPECT_TRUE(m.Desc->ok()) << m.PromDesc.FqName << ": " << m.Desc->error();
}

}  // namespace
}  // namespace exporter
