/*
 * Runs the service dump mode in-process against a simulated small router and compares its console
 * output, exit status and JSON skeleton file with exact texts. Each test gets its own router and
 * scratch directory from the fixture, builds options with DumpOptions and passes them to Dump,
 * which captures both output streams. The router's request log then shows which SOAP actions were
 * called, in what order and with what Authorization. The expected listing and skeleton belong
 * together: an action with output and no input argument is called for the listing, and its results
 * become skeleton entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exporter/modes.h"
#include "mode_harness.h"
#include "router-sim/router_sim.h"
#include "router-sim/small_router.h"
#include "util/file.h"
#include "zavrik_upnp/description.h"

namespace exporter {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The simulated router is started with this account and DumpOptions hands the same one to the
// dump. The two must agree, or the digest login fails and the listing holds errors instead of
// values.
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "dump-secret";

// The listing of the small router (router-sim/small_router.h), with
// DeviceInfo's UpTime fixed at 12345.
constexpr char kSmallRouterDump[] =
    "Service: urn:dslforum-org:service:DeviceInfo:1 (Url: /upnp/control/deviceinfo)\n"
    "  GetInfo - arguments: variable [direction] (soap name, soap type)\n"
    "    ModelName [out] (NewModelName, string)\n"
    "    UpTime [out] (NewUpTime, ui4)\n"
    "    Missing [out] (NewMissing, ui4)\n"
    "    Orphan [out] (NewOrphan, )\n"
    "  GetInfo - calling - results: variable: value\n"
    "    ModelName: Zavrik Box 5660\n"
    "    UpTime: 12345\n"
    "    Missing: <nil>\n"
    "    Orphan: <nil>\n"
    "  GetSecurityPort - arguments: variable [direction] (soap name, soap type)\n"
    "    SecurityPort [out] (NewSecurityPort, ui2)\n"
    "  GetSecurityPort - calling - results: variable: value\n"
    "    SecurityPort: 49443\n"
    "  SetProvisioningCode - arguments: variable [direction] (soap name, soap type)\n"
    "    ProvisioningCode [in] (NewProvisioningCode, string)\n"
    "  SetProvisioningCode - not calling, since arguments required or no output\n"
    "  X_NoArgs - arguments: variable [direction] (soap name, soap type)\n"
    "  X_NoArgs - not calling, since arguments required or no output\n"
    "  x_unknown - arguments: variable [direction] (soap name, soap type)\n"
    "    X [out] (NewX, string)\n"
    "  x_unknown - calling - results: variable: value\n"
    "    FAILED:x_unknown: SAOPFault: UPnPError 401 (Invalid Action)\n"
    "Service: urn:dslforum-org:service:Time:1 (Url: /upnp/control/time)\n"
    "Service: urn:dslforum-org:service:UserInterface:1 (Url: /upnp/control/userif)\n"
    "  GetInfo - arguments: variable [direction] (soap name, soap type)\n"
    "    UpgradeAvailable [out] (NewUpgradeAvailable, boolean)\n"
    "    PasswordRequired [out] (NewPasswordRequired, boolean)\n"
    "  GetInfo - calling - results: variable: value\n"
    "    UpgradeAvailable: false\n"
    "    PasswordRequired: true\n"
    "Service: urn:schemas-upnp-org:service:WANDSLLinkConfig:1 (Url: /igdupnp/control/WANDSLLinkC1)\n"
    "  GetAutoConfig - arguments: variable [direction] (soap name, soap type)\n"
    "    AutoConfig [out] (NewAutoConfig, boolean)\n"
    "  GetAutoConfig - calling - results: variable: value\n"
    "    AutoConfig: false\n"
    "  GetModulationType - arguments: variable [direction] (soap name, soap type)\n"
    "    ModulationType [out] (NewModulationType, string)\n"
    "  GetModulationType - calling - results: variable: value\n"
    "    ModulationType: VDSL\n";

// Its skeleton: the get-only actions' arguments, the failing call's too.
constexpr char kSmallRouterSkeleton[] =
    "[\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:DeviceInfo:1\",\n\t\t\"action\": \"GetInfo\",\n"
    "\t\t\"result\": \"ModelName\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:DeviceInfo:1\",\n\t\t\"action\": \"GetInfo\",\n"
    "\t\t\"result\": \"UpTime\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:DeviceInfo:1\",\n\t\t\"action\": \"GetInfo\",\n"
    "\t\t\"result\": \"Missing\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:DeviceInfo:1\",\n\t\t\"action\": \"GetInfo\",\n"
    "\t\t\"result\": \"Orphan\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:DeviceInfo:1\",\n\t\t\"action\": \"GetSecurityPort\",\n"
    "\t\t\"result\": \"SecurityPort\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:DeviceInfo:1\",\n\t\t\"action\": \"x_unknown\",\n"
    "\t\t\"result\": \"X\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:UserInterface:1\",\n\t\t\"action\": \"GetInfo\",\n"
    "\t\t\"result\": \"UpgradeAvailable\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:dslforum-org:service:UserInterface:1\",\n\t\t\"action\": \"GetInfo\",\n"
    "\t\t\"result\": \"PasswordRequired\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:schemas-upnp-org:service:WANDSLLinkConfig:1\",\n\t\t\"action\": \"GetAutoConfig\",\n"
    "\t\t\"result\": \"AutoConfig\"\n\t},\n"
    "\t{\n\t\t\"service\": \"urn:schemas-upnp-org:service:WANDSLLinkConfig:1\",\n"
    "\t\t\"action\": \"GetModulationType\",\n"
    "\t\t\"result\": \"ModulationType\"\n\t}\n"
    "]";

// Holds one router and one scratch directory per test, so request logs, overrides and written
// files do not carry over from one test to the next.
class ServiceDumpTest : public ::testing::Test {
 protected:
  // The listing is compared as one whole string, so a value that could change between runs has to
  // be pinned before the dump reads it.
  void SetUp() override {
    router_sim::InstallSmallRouter(*sim_);
    sim_->OverrideOutput("urn:dslforum-org:service:DeviceInfo:1", "GetInfo", "NewUpTime", "12345");
  }

  // An empty json_out means that no skeleton file is written; the listing goes to standard output
  // either way.
  Options DumpOptions(std::string json_out = {}) const {
    Options o;
    o.flagTest = true;
    o.flagGatewayURL = sim_->BaseURL();
    o.flagUsername = kUser;
    o.flagPassword = kPassword;
    o.flagJSONOut = std::move(json_out);
    return o;
  }

  // Calls RunServiceDump directly instead of going through RunProgram, so what start-up would have
  // filled in, the options and the shared credentials, is set by hand here. A dump that comes to
  // need another field of Program needs it set here too.
  ModeOutput Dump(const Options& o) {
    return RunCaptured([&](const Console& c) {
      Program program(c);
      program.options = o;
      program.credentials = std::make_shared<const net::Credentials>(net::Credentials{o.flagUsername, o.flagPassword});
      return RunServiceDump(program);
    });
  }

  // The SOAPAction of every control request, in the order sent.
  std::vector<std::string> SoapActions() const {
    // Loading the descriptions also leaves entries in the router's log. Keeping just the POST
    // requests leaves the control calls, and a request repeated after a digest challenge counts
    // twice.
    std::vector<std::string> actions;
    for (const router_sim::LoggedRequest& r : sim_->Requests()) {
      if (r.method == "POST") actions.emplace_back(r.Header("SOAPAction"));
    }
    return actions;
  }

  // Members are initialised in the order they are declared: dir_ refers to a string inside
  // scratch_ and so has to stay below it.
  std::unique_ptr<router_sim::RouterSim> sim_ = StartRouter(kUser, kPassword);
  ScratchDir scratch_;
  const std::string& dir_ = scratch_.path();
};

// The listing includes the failed x_unknown call, yet the status is 0 and standard error stays
// empty: a router's refusal of one action is part of the result and does not end the dump.
TEST_F(ServiceDumpTest, ListsTheSmallRouterSortedWithResults) {
  ModeOutput run = Dump(DumpOptions());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSmallRouterDump);
  EXPECT_THAT(run.err, IsEmpty());
}

// The small router has six get-only actions. With the first one sent twice because of the
// challenge, seven POST requests are expected. SetProvisioningCode takes an argument and X_NoArgs
// returns nothing, so neither may appear.
TEST_F(ServiceDumpTest, CallsOnlyGetOnlyActionsOnceInListingOrderWithoutArgumentAndWithDigest) {
  ASSERT_EQ(Dump(DumpOptions()).status, 0);

  // Only the first call meets the challenge and is sent again; every later
  // request carries an Authorization computed for its own control URL.
  const std::vector<std::string> expected = {
      "urn:dslforum-org:service:DeviceInfo:1#GetInfo",
      "urn:dslforum-org:service:DeviceInfo:1#GetInfo",
      "urn:dslforum-org:service:DeviceInfo:1#GetSecurityPort",
      "urn:dslforum-org:service:DeviceInfo:1#x_unknown",
      "urn:dslforum-org:service:UserInterface:1#GetInfo",
      "urn:schemas-upnp-org:service:WANDSLLinkConfig:1#GetAutoConfig",
      "urn:schemas-upnp-org:service:WANDSLLinkConfig:1#GetModulationType",
  };
  EXPECT_THAT(SoapActions(), ElementsAreArray(expected));
  // The first POST goes out before the router has sent a challenge, so it is exempt from the
  // Authorization checks but not from the body checks below.
  bool first = true;
  for (const router_sim::LoggedRequest& r : sim_->Requests()) {
    if (r.method != "POST") continue;
    if (!first) {
      EXPECT_THAT(r.Header("Authorization"), HasSubstr("Digest ")) << r.Header("SOAPAction");
      // A digest covers the request path, so a header reused from the previous call would name the
      // wrong uri as soon as the service changes.
      EXPECT_THAT(r.Header("Authorization"), HasSubstr(", uri=\"" + r.path + "\", ")) << r.Header("SOAPAction");
    }
    first = false;
    // The action element is empty: no argument is passed.
    EXPECT_THAT(r.body, HasSubstr("></u:")) << r.body;
    // Argument elements carry the New prefix, as in NewModelName, so this text in a request body
    // would mean that an argument was sent.
    EXPECT_THAT(r.body, Not(HasSubstr("<New"))) << r.body;
  }
  // One 401 answer for seven requests: the nonce of the first challenge serves the remaining
  // calls.
  EXPECT_EQ(sim_->UnauthorizedAnswered(), 1u);
}

// Gives the permission bits as octal text, such as "644"; the mask drops the file type bits that
// st_mode also holds. A path that cannot be examined gives "missing", which makes a comparison
// fail with a readable message.
std::string FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
  return text;
}

// The umask belongs to the whole process, so it is cleared just around the dump and put back
// before the checks. With a usual mask of 022 a file created with 0666 would also end up as 644,
// and the test could not tell the difference.
TEST_F(ServiceDumpTest, WritesTheSkeletonByteForByteWithModeRwRR) {
  const std::string path = dir_ + "/skeleton.json";
  mode_t old_mask = ::umask(0);  // the mode as created, before any mask
  ModeOutput run = Dump(DumpOptions(path));
  ::umask(old_mask);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kSmallRouterDump);  // no message about the file
  EXPECT_EQ(util::ReadFile(path).value_or("unreadable"), kSmallRouterSkeleton);
  EXPECT_EQ(FileMode(path), "644");
}

// The old content, 10000 bytes, is longer than the skeleton. If the file were overwritten without
// being truncated, a tail of x characters would remain and the comparison would fail.
TEST_F(ServiceDumpTest, ReplacesTheContentOfAnExistingFile) {
  const std::string path = dir_ + "/skeleton.json";
  std::ofstream(path) << std::string(10000, 'x');
  ASSERT_EQ(Dump(DumpOptions(path)).status, 0);
  EXPECT_EQ(util::ReadFile(path).value_or("unreadable"), kSmallRouterSkeleton);
}

// The custom answers replace both top-level descriptions: the gateway one has no services and the
// TR-064 one has just Time, whose SCPD lists no actions. The skeleton is then the opening and
// closing bracket lines with nothing between them, still a valid JSON array.
TEST_F(ServiceDumpTest, RouterWithoutGetOnlyActionsGivesAnEmptySkeleton) {
  router_sim::CustomAnswer empty_igd;
  empty_igd.body = "<root><device></device></root>";
  sim_->SetCustomAnswer(router_sim::kIgdDescPath, empty_igd);
  router_sim::CustomAnswer time_only;
  time_only.body = "<root><device><serviceList><service><serviceType>urn:dslforum-org:service:Time:1</serviceType>"
                   "<controlURL>/upnp/control/time</controlURL><SCPDURL>/small/timeSCPD.xml</SCPDURL>"
                   "</service></serviceList></device></root>";
  sim_->SetCustomAnswer(router_sim::kTr64DescPath, time_only);

  const std::string path = dir_ + "/skeleton.json";
  ModeOutput run = Dump(DumpOptions(path));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Service: urn:dslforum-org:service:Time:1 (Url: /upnp/control/time)\n");
  EXPECT_EQ(util::ReadFile(path).value_or("unreadable"), "[\n\n]");
  EXPECT_THAT(SoapActions(), IsEmpty());
}

// The listing is printed in full before the file is written, so a failed write adds one line after
// it and turns the status into 2. That line goes to standard output, not standard error.
TEST_F(ServiceDumpTest, JsonOutEmptyOrUnwritable) {
  struct Case {
    const char* name;
    std::string json_out;
    std::string last_line;  // what follows the listing
  };
  // Opening a directory for writing fails even for root, unlike a file whose permission bits
  // forbid it, so the case gives the same result whoever runs the test.
  const std::string unwritable = dir_ + "/a-directory";
  std::filesystem::create_directory(unwritable);
  const std::vector<Case> cases = {
      {"empty: no file", "", ""},
      {"a directory", unwritable,
       "Failed writing JSON file '" + unwritable + "': open " + unwritable + ": Is a directory\n"},
      {"a missing directory", dir_ + "/none/x.json",
       "Failed writing JSON file '" + dir_ + "/none/x.json': open " + dir_ +
           "/none/x.json: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModeOutput run = Dump(DumpOptions(c.json_out));
    // The expected last line also decides the status: no message means 0, a message means 2.
    EXPECT_EQ(run.status, c.last_line.empty() ? 0 : 2);
    EXPECT_EQ(run.out, kSmallRouterDump + c.last_line);
    EXPECT_THAT(run.err, IsEmpty());
  }
  // Nothing but the directory made above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A description that cannot be loaded ends the dump before anything is listed, even when it is the
// SCPD of a single service. The message goes to standard error and no skeleton file is created.
TEST_F(ServiceDumpTest, LoadFailureIsFatalOnStandardErrorOnly) {
  struct Case {
    const char* name;
    std::string_view path;
    router_sim::FaultKind kind;
  };
  const std::vector<Case> cases = {
      {"gateway description malformed", router_sim::kIgdDescPath, router_sim::FaultKind::kMalformed},
      {"TR-064 description answered 404", router_sim::kTr64DescPath, router_sim::FaultKind::kNotFoundHtml},
      {"an SCPD cut short", router_sim::kSmallUserIfScpd, router_sim::FaultKind::kTruncated},
  };
  const std::string path = dir_ + "/skeleton.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts again from a working small router, so the single fault set below is the one
    // that breaks the load.
    sim_->ClearFaults();
    sim_->ClearCustomAnswers();
    router_sim::InstallSmallRouter(*sim_);
    sim_->SetFault(c.path, {c.kind});
    // The same load as the dump's, for its error text.
    auto direct = zavrik_upnp::LoadServices(net::HttpClient(), sim_->BaseURL());
    // Proves that the fault really breaks a load, and must come before direct.error() is used: a
    // result holding a value has no error to read.
    ASSERT_FALSE(direct);

    ModeOutput run = Dump(DumpOptions(path));
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(run.err, HasSubstr(direct.error().message));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // The descriptions are loaded completely before the first action is called, so a failed load
  // leaves no control request in the log.
  EXPECT_THAT(SoapActions(), IsEmpty());
}

}  // namespace
}  // namespace exporter
