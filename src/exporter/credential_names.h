// Under systemd the secrets are handed in as credentials: the service reads
// $CREDENTIALS_DIRECTORY/NAME, while the admin edits the file the unit
// loads it from. A message naming only the first leaves the admin
// searching, so paths in the credentials directory are followed by the
// credential's name and its source file (CREDENTIALS_SOURCE, the folder the
// unit loads them from).
#pragma once

#include <string>
#include <string_view>

#include "exporter/options.h"

namespace exporter {

// message with each "$CREDENTIALS_DIRECTORY/NAME" followed by
// " (credential NAME, from $CREDENTIALS_SOURCE/NAME)" (without the source
// when it is not set); unchanged outside systemd.
std::string NameCredentials(std::string_view message, const EnvLookup& env);

}  // namespace exporter
