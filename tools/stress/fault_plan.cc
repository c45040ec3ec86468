/*
 * Builds the ordered list of faults that the soak works through, starting again from the top when
 * it reaches the end. A step holds a name for the report, a stall flag and a closure that acts on
 * whichever simulator it is handed later; the sim passed in here is read just for its control
 * paths. Steps do not undo themselves, so the caller clears the faults before it applies the next
 * one.
 */
#include "stress/fault_plan.h"

namespace stress {

std::vector<FaultStep> SoakFaults(const router_sim::RouterSim& sim) {
  using router_sim::Fault;
  using router_sim::FaultKind;
  using router_sim::RouterSim;
  const std::string hosts = sim.ControlPath("urn:dslforum-org:service:Hosts:1");
  const std::string wan = sim.ControlPath("urn:dslforum-org:service:WANCommonInterfaceConfig:1");
  auto everywhere = [](FaultKind kind) {
    return [kind](RouterSim& s) { s.SetFault("*", {.kind = kind}); };
  };
  // Captures path by value because the steps outlive hosts and wan, which are locals of this
  // function.
  auto at = [](std::string path, FaultKind kind) {
    return [path, kind](RouterSim& s) { s.SetFault(path, {.kind = kind}); };
  };
  // The second field decides how answers are judged: the soak counts scrapes near a stalling step
  // apart and demands a 200 from the others.
  return {
      {"hang everywhere", true, everywhere(FaultKind::kHang)},
      {"reset", false, everywhere(FaultKind::kReset)},
      {"truncated", false, everywhere(FaultKind::kTruncated)},
      {"malformed", false, everywhere(FaultKind::kMalformed)},
      {"hang on the data page", true, at(std::string(router_sim::kDataPath), FaultKind::kHang)},
      {"server error page", false, everywhere(FaultKind::kServerErrorHtml)},
      {"not found page", false, everywhere(FaultKind::kNotFoundHtml)},
      {"SOAP fault", false, everywhere(FaultKind::kUpnpError)},
      {"hang on one control URL", true, at(wan, FaultKind::kHang)},
      {"empty body", false, everywhere(FaultKind::kEmptyBody)},
      {"empty document", false, everywhere(FaultKind::kEmptyDocument)},
      {"ISO-8859-1 document", false, everywhere(FaultKind::kNonUtf8)},
      {"large body", false, everywhere(FaultKind::kLargeBody)},
      {"endless body", false, at(hosts, FaultKind::kEndlessBody)},
      {"401 without challenge", false, everywhere(FaultKind::kUnauthorizedNoChallenge)},
      {"slow router", true, [](RouterSim& s) { s.SetFault("*", {.latency = std::chrono::milliseconds(1500)}); }},
      {"expired nonces and sessions", false,
       [](RouterSim& s) {
         s.ExpireNonces();
         s.ExpireSessions();
       }},
  };
}

}  // namespace stress
