// How a fault changes a document: the body faults, applied to an answer
// that has already been built.
#pragma once

#include <cstddef>
#include <string>

#include "router-sim/answer.h"
#include "router-sim/router_sim.h"

namespace router_sim {

// kTruncated, kMalformed, kEmptyDocument, kNonUtf8, kLargeBody, kEmptyBody,
// kNotFoundHtml, kServerErrorHtml, kUpnpError; other kinds leave the answer.
void ApplyBodyFault(const Fault& fault, std::size_t large_body_bytes, Answer& answer);

// The part of the document an endless answer starts with, and the filler it
// repeats after it.
std::string EndlessHead(const Answer& answer);
std::string EndlessFiller(const Answer& answer);

}  // namespace router_sim
