// The PromQL of the shipped Grafana dashboard and alerting rules: every
// expression is valid to promtool, and every metric it names is served by
// the exporter running the shipped definition files against the simulated
// router (or is one Prometheus adds to every scrape).
#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "e2e/child_process.h"
#include "net/raw_http.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

namespace json = boost::json;

constexpr char kPromtool[] = "/usr/bin/promtool";

struct Query {
  std::string where;  // panel or rule, for messages
  std::string expr;
};

// Grafana's variables in a form Prometheus accepts.
std::string Substituted(std::string expr) {
  // PromQL wants a literal duration in a range, so x[$__rate_interval] becomes x[5m]. The label
  // variables become a pattern for any non-empty value: job=~"$job" turns into job=~".+". Both the
  // $name and the ${name} spelling are covered.
  static const std::pair<std::regex, std::string> kVariables[] = {
      {std::regex(R"(\$__rate_interval|\$\{__rate_interval\})"), "5m"},
      {std::regex(R"(\$__interval|\$\{__interval\})"), "1m"},
      {std::regex(R"(\$__range|\$\{__range\})"), "1h"},
      {std::regex(R"(\$\{?(gateway|instance|job)\}?)"), ".+"},
  };
  for (const auto& [pattern, value] : kVariables) expr = std::regex_replace(expr, pattern, value);
  return expr;
}

void PanelQueries(const json::value& panels, std::vector<Query>& out) {
  if (!panels.is_array()) return;
  for (const json::value& panel : panels.as_array()) {
    const json::object& p = panel.as_object();
    const std::string title = p.contains("title") ? std::string(p.at("title").as_string()) : "?";
    // Panels without queries, such as rows and text panels, may have no targets at all.
    if (const json::value* targets = p.if_contains("targets"); targets && targets->is_array()) {
      for (const json::value& t : targets->as_array()) {
        if (const json::value* e = t.as_object().if_contains("expr")) {
          out.push_back({"panel \"" + title + "\"", std::string(e->as_string())});
        }
      }
    }
    // A collapsed row keeps its panels in a nested "panels" array of its own; without this step
    // their queries would go unchecked.
    if (const json::value* nested = p.if_contains("panels")) PanelQueries(*nested, out);
  }
}

// The expressions of every panel, and the series selector of every
// label_values() variable.
std::vector<Query> DashboardQueries(const json::value& dashboard) {
  std::vector<Query> out;
  PanelQueries(dashboard.at("panels"), out);
  // The first group is greedy, so commas inside the selector stay in it: label_values(a{b="c",
  // d="e"}, gateway) gives a{b="c", d="e"}. Only the last comma, followed by a plain label name
  // and the closing parenthesis, ends it.
  static const std::regex kLabelValues(R"(^\s*label_values\((.+),\s*[a-zA-Z_][a-zA-Z0-9_]*\s*\)\s*$)");
  for (const json::value& v : dashboard.at("templating").at("list").as_array()) {
    const json::object& var = v.as_object();
    // Other kinds, such as the data source variable, hold no PromQL.
    if (var.at("type").as_string() != "query") continue;
    const json::value& q = var.at("query");
    // Grafana stores a variable's query either as a plain string or as an object with the string
    // in its "query" member.
    const std::string text(q.is_string() ? q.as_string() : q.at("query").as_string());
    std::smatch m;
    if (std::regex_match(text, m, kLabelValues)) {
      out.push_back({"variable " + std::string(var.at("name").as_string()), m[1]});
    } else {
      // Anything but the two-argument label_values form is taken whole, as an expression to be
      // checked like the rest.
      out.push_back({"variable " + std::string(var.at("name").as_string()), text});
    }
  }
  return out;
}

// "expr:" values of a rule file: one line, or a block ("|", ">") of the
// lines indented deeper than the key.
std::vector<Query> RuleQueries(const std::string& yaml, const std::string& file) {
  std::vector<Query> out;
  std::istringstream in(yaml);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Group 1 is the indentation that block lines are measured against, group 2 an optional list
  // dash, group 3 the value or the block marker.
  static const std::regex kExpr(R"(^(\s*)(- )?expr:\s*(.*)$)");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, kExpr)) continue;
    const std::size_t indent = m[1].length();
    std::string value = m[3];
    if (value.starts_with("|") || value.starts_with(">")) {
      value.clear();
      // Looks one line ahead, so the line that ends the block is left for the outer loop. With
      // expr at indent 8, lines at 10 belong to the block and "for:" at 8 ends it. Blank lines
      // have no first character and are kept.
      for (; i + 1 < lines.size(); ++i) {
        const std::string& next = lines[i + 1];
        const std::size_t first = next.find_first_not_of(' ');
        if (first != std::string::npos && first <= indent) break;
        value += next + "\n";
      }
    } else if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      // Only the outer quotes are removed; escapes between them stay as written.
      value = value.substr(1, value.size() - 2);
    }
    // Lines are counted from 1. After a block, i stands on its last line, and that is the line
    // named.
    out.push_back({file + ":" + std::to_string(i + 1), value});
  }
  return out;
}

// The colon is legal in metric names and usual in recorded ones, such as b:c. The cast matters
// because std::isalpha is undefined for negative char values.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The metric names an expression selects: identifiers outside strings,
// label matchers and ranges that are neither functions, keywords nor the
// label lists of by/without/on/ignoring/group_left/group_right.
std::set<std::string> MetricNames(std::string_view e) {
  static const std::set<std::string, std::less<>> kKeywords = {
      "by", "without", "on", "ignoring", "group_left", "group_right", "bool", "offset",
      "and", "or", "unless", "atan2", "inf", "nan", "Inf", "NaN",
      // Aggregations, which may take their label list before the parenthesis.
      "sum", "min", "max", "avg", "group", "stddev", "stdvar", "count", "count_values", "bottomk", "topk", "quantile"};
  static const std::set<std::string, std::less<>> kLabelLists = {"by", "without", "on", "ignoring", "group_left",
                                                                 "group_right"};
  std::set<std::string> names;
  // Gives the index of the next close at or after i, stepping over quoted strings so that the
  // brace in y=~"d{1}" does not end a matcher. Without a close, the result is e.size() or, after a
  // trailing backslash, more; callers therefore compare with <, never with ==.
  const auto skip_to = [&](std::size_t i, char close) {
    while (i < e.size() && e[i] != close) {
      if (e[i] == '"' || e[i] == '\'') {
        const char q = e[i++];
        while (i < e.size() && e[i] != q) i += e[i] == '\\' ? 2 : 1;
      }
      ++i;
    }
    return i;
  };
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = skip_to(i + 1, c) + 1;
    } else if (c == '{') {
      // The whole matcher is passed over, so label names are not taken for metrics. A metric
      // chosen only through __name__ is not reported either.
      i = skip_to(i + 1, '}') + 1;
    } else if (c == '[') {
      // ExpectServed passes expressions with Grafana's variables still in them; reading inside the
      // brackets would turn [$__rate_interval] into a metric named __rate_interval.
      i = skip_to(i + 1, ']') + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && i + 1 < e.size() && std::isdigit(e[i + 1]))) {
      while (i < e.size() && (IsNameChar(e[i]) || e[i] == '.')) ++i;  // numbers, durations, 1e3
    } else if (IsNameStart(c)) {
      std::size_t end = i;
      while (end < e.size() && IsNameChar(e[end])) ++end;
      const std::string word(e.substr(i, end - i));
      std::size_t next = end;
      while (next < e.size() && std::isspace(static_cast<unsigned char>(e[next]))) ++next;
      // An identifier followed by a parenthesis, with or without white space between, is a
      // function or an aggregation, so functions need no list of their own.
      const bool call = next < e.size() && e[next] == '(';
      // In "sum by (gateway) (rate(x[5m]))" this drops "(gateway)" and goes on at the second
      // parenthesis, where x is found. Ordinary calls are not skipped, because their arguments may
      // hold metrics.
      if (kLabelLists.contains(word) && call) {
        i = skip_to(next + 1, ')') + 1;
        continue;
      }
      // The keyword list catches words without a parenthesis after them: "sum" before "by",
      // "offset", or a bare group_left.
      if (!call && !kKeywords.contains(word)) names.insert(word);
      i = end;
    } else {
      ++i;
    }
  }
  return names;
}

// Each part of the first expression tries one rule: x, y, job, instance, ssid and z are labels,
// "e" and "f" strings, 1h, 1e3 and 0.5 numbers, and b:c a name with a colon. In the second, topk
// is a call and the bare matcher names nothing.
TEST(MetricNamesTest, FindsSelectorsOnly) {
  EXPECT_EQ(MetricNames(R"(sum by (gateway) (rate(a_total{x="b_c", y=~"d{1}"}[5m] offset 1h)) * on(job, instance) )"
                        R"(group_left(ssid) b:c / 1e3 > bool 0.5 unless ignoring(z) c or label_replace(d, "e", "f", "", ""))"),
            (std::set<std::string>{"a_total", "b:c", "c", "d"}));
  EXPECT_EQ(MetricNames(R"(topk(10, x) and {__name__=~"y.+"})"), (std::set<std::string>{"x"}));
}

class ContribQueriesTest : public ::testing::Test {
 protected:
  // Static because it runs in the constructor's initializer list, before any member exists. The
  // account must match the --username and --password flags in ServedNames.
  static router_sim::Options Account() {
    router_sim::Options o;
    o.username = "admin";
    o.password = "s3cret";
    return o;
  }
  ContribQueriesTest() : sim_(Account()) {}

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing promtool gives this
    // one message.
    ASSERT_TRUE(std::filesystem::exists(kPromtool)) << "install Debian's prometheus (scripts/install-deps.sh)";
    ASSERT_TRUE(sim_.Start());
  }

  // Every query, valid to promtool as a recording rule.
  void ExpectValid(const std::vector<Query>& queries) {
    json::array rules;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      // A recording rule accepts any expression, bare selectors included. The index keeps the
      // names distinct and leads from promtool's message back to the panel or rule through the
      // legend below.
      rules.push_back({{"record", "contrib:query_" + std::to_string(i)}, {"expr", Substituted(queries[i].expr)}});
    }
    // JSON is YAML.
    json::value file = {{"groups", json::array{{{"name", "contrib"}, {"rules", std::move(rules)}}}}};
    WriteFile(dir_.path() / "queries.rules.yml", json::serialize(file));
    // The shell is there for 2>&1: it joins promtool's errors to its standard output, which the
    // failure message prints. The relative file name works because the child runs in dir_.
    ChildProcess promtool("/bin/sh", {"-c", std::string(kPromtool) + " check rules queries.rules.yml 2>&1"}, dir_.path());
    std::string legend;
    for (std::size_t i = 0; i < queries.size(); ++i) legend += "contrib:query_" + std::to_string(i) + " is " + queries[i].where + "\n";
    // Wait gives -1 while the child still runs, so a promtool that hangs for 60 seconds fails here
    // too.
    EXPECT_EQ(promtool.Wait(std::chrono::seconds(60)), 0) << promtool.Stdout() << legend;
  }

  // One scrape of the exporter with the shipped definition files, after the
  // router's descriptions have loaded.
  std::string ShippedScrape() {
    for (const char* file : {"metrics.json", "metrics-lua.json"}) {
      WriteFile(dir_.path() / file, ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / file));
    }
    const int port = FreePort();
    ChildProcess exporter(ZX_EXPORTER_PATH,
                          {"--listen-address=127.0.0.1:" + std::to_string(port), "--gateway-url=" + sim_.BaseURL(),
                           "--gateway-luaurl=" + sim_.LuaURL(), "--username=admin", "--password=s3cret"},
                          dir_.path());
    EXPECT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << exporter.Stderr();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (exporter.Stdout().find("services loaded") == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    testing_http::RawConnection c(port);
    auto scrape = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(scrape.status, 200);
    // Every line after "services loaded" would be a collection error.
    EXPECT_THAT(exporter.Stdout(), ::testing::EndsWith("services loaded\n"));
    return scrape.body;
  }

  // The metric names one scrape serves.
  std::set<std::string> ServedNames() {
    std::set<std::string> names = {
        // What Prometheus adds to every scrape.
        "up", "scrape_duration_seconds", "scrape_samples_scraped", "scrape_samples_post_metric_relabeling",
        "scrape_series_added"};
    std::istringstream in(ShippedScrape());
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      names.insert(line.substr(0, line.find_first_of("{ ")));
    }
    return names;
  }

  void ExpectServed(const std::vector<Query>& queries) {
    const std::set<std::string> served = ServedNames();
    // A metric that must be there in any working scrape. Stopping here turns a failed scrape into
    // one failure instead of one for each name in each query.
    ASSERT_TRUE(served.contains("gateway_uptime_seconds"));
    for (const Query& q : queries) {
      // The original expression is read, not the substituted one; variables stand in matchers and
      // ranges, which MetricNames passes over.
      for (const std::string& name : MetricNames(q.expr)) {
        EXPECT_TRUE(served.contains(name)) << q.where << " uses " << name << ", which the exporter does not serve: "
                                           << q.expr;
      }
    }
  }

  router_sim::RouterSim sim_;
  TempDir dir_;
};

TEST_F(ContribQueriesTest, DashboardQueriesAreValidAndServed) {
  const std::filesystem::path dir = std::filesystem::path(ZX_SOURCE_DIR) / "contrib/grafana";
  std::vector<Query> queries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    boost::system::error_code ec;
    // With ec, malformed JSON is reported under the file's trace instead of thrown. Members
    // missing further down do throw from at(), which GoogleTest reports as a failure of the test.
    json::value dashboard = json::parse(ReadFile(entry.path()), ec);
    ASSERT_FALSE(ec) << ec.message();
    // Importable: a title, a fixed uid, the data source a variable that
    // every panel and query uses.
    EXPECT_TRUE(dashboard.at("title").is_string());
    EXPECT_TRUE(dashboard.at("uid").is_string());
    std::set<std::string> variables;
    for (const json::value& v : dashboard.at("templating").at("list").as_array()) {
      variables.insert(std::string(v.at("name").as_string()));
    }
    // The job and instance variables tell probed routers apart.
    EXPECT_THAT(variables, ::testing::IsSupersetOf({"datasource", "job", "instance", "gateway"}));
    std::set<std::int64_t> ids;
    for (const json::value& p : dashboard.at("panels").as_array()) {
      // insert reports false in second when the id was already there, so each repeated id fails by
      // itself.
      EXPECT_TRUE(ids.insert(p.at("id").as_int64()).second) << "panel id " << p.at("id");
      // A row only groups other panels and has no data source or targets to check.
      if (p.at("type").as_string() == "row") continue;
      EXPECT_EQ(p.at("datasource").at("uid").as_string(), "${datasource}") << p.at("title");
      for (const json::value& t : p.at("targets").as_array()) {
        EXPECT_EQ(t.at("datasource").at("uid").as_string(), "${datasource}") << p.at("title");
      }
    }
    std::vector<Query> found = DashboardQueries(dashboard);
    // A lower bound, so that a changed dashboard layout from which few queries are read does not
    // pass as a valid dashboard.
    EXPECT_GE(found.size(), 20u);
    queries.insert(queries.end(), found.begin(), found.end());
  }
  // Without any .json file the loop does nothing and the checks below would pass on an empty list.
  ASSERT_FALSE(queries.empty());
  // The queries of all dashboards go through one promtool run and one exporter run, as starting
  // them is the slow part.
  ExpectValid(queries);
  ExpectServed(queries);
}

TEST_F(ContribQueriesTest, AlertRuleMetricsAreServed) {
  const std::filesystem::path dir = std::filesystem::path(ZX_SOURCE_DIR) / "contrib/prometheus";
  std::vector<Query> queries;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".rules.yml")) continue;
    std::vector<Query> found = RuleQueries(ReadFile(entry.path()), name);
    // Checked for each file, so a rule file whose layout RuleQueries cannot read is not hidden by
    // the others.
    EXPECT_FALSE(found.empty()) << name;
    queries.insert(queries.end(), found.begin(), found.end());
  }
  ASSERT_FALSE(queries.empty());
  // promtool checks the rule files themselves (Contrib.Prometheus); this
  // checks that what they read exists.
  ExpectValid(queries);
  // Only scraped names count as served, so a rule that reads a series recorded by another rule
  // would fail here.
  ExpectServed(queries);
}

// The shipped definitions follow Prometheus's naming rules (base units,
// unit suffixes, _total on counters only): promtool's lint names none of
// their metrics. The exporter's own counters keep their established names.
TEST_F(ContribQueriesTest, ShippedMetricNamesPassPromtoolLint) {
  WriteFile(dir_.path() / "scrape.txt", ShippedScrape());
  ChildProcess promtool("/bin/sh", {"-c", std::string(kPromtool) + " check metrics < scrape.txt 2>&1"}, dir_.path());
  promtool.Wait(std::chrono::seconds(60));
  const std::string out = promtool.Stdout();
  EXPECT_THAT(out, ::testing::HasSubstr("zavrik_exporter_collectErrors"));  // the lint did run
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) EXPECT_FALSE(line.starts_with("gateway_")) << line;
}

}  // namespace
}  // namespace e2e
