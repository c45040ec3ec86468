// The body of a status-500 answer, decoded into the fault message.
#include "fuzz_util.h"
#include "zavrik_upnp/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string message = zavrik_upnp::SoapFaultMessage(fuzz::Text(data, size));
  FUZZ_CHECK(message.starts_with("SAOPFault: ") || message.starts_with("error decoding SOAPFault: "), message);
  return 0;
}
