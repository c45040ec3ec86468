// bcrypt hashes made at test time with the system's crypt library, at the
// lowest cost so tests stay quick.
#pragma once

#include <crypt.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testing_auth {

// prefix: "$2a$", "$2b$" or "$2y$".
inline std::string BcryptHash(const std::string& password, const char* prefix = "$2b$", unsigned long cost = 4) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, cost, nullptr, 0, salt, sizeof salt) == nullptr) throw std::runtime_error("gensalt");
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  if (hash == nullptr) throw std::runtime_error("crypt");
  return hash;
}

}  // namespace testing_auth
