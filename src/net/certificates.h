// Checks of PEM certificates and private keys, so that a file that cannot
// serve is reported at start with its own reason rather than as a failed
// handshake later.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace net {

// The number of X.509 certificates in pem (at least one), or why it holds
// none that can be read.
util::Expected<std::size_t> CountPemCertificates(std::string_view pem);

// Whether key_pem is an unencrypted PEM private key that belongs to the
// first certificate of cert_pem. The error never quotes the key.
util::Status CheckKeyPair(std::string_view cert_pem, std::string_view key_pem);

}  // namespace net
