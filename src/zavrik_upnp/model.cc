#include "zavrik_upnp/model.h"

namespace zavrik_upnp {

bool Action::IsGetOnly() const {
  for (const Argument& a : Arguments) {
    if (a.Direction == "in") return false;  // exactly; "IN" does not count
  }
  return !Arguments.empty();
}

}  // namespace zavrik_upnp
