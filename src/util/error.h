// Errors are values: every fallible operation returns Expected<T>, whose
// error carries one line of text for the caller to print, count or wrap.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace util {

// What kind of failure an error is, for the few callers that react to a
// kind rather than only report the text; almost every error is kOther.
enum class ErrorKind {
  kOther,
  kUnauthenticated,  // the peer refused credentials that were fresh
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

template <class T>
using Expected = std::expected<T, Error>;

// Success or an error, for operations without a value.
using Status = Expected<void>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace util
