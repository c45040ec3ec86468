// Starting a thread while the process runs. The system may refuse one (a
// limit on threads or memory reached): std::thread then throws
// std::system_error, which, uncaught on a background thread, ends the
// process. Here it is an error value instead, for the caller to report and
// to go on with fewer threads or try again later.
#pragma once

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "util/error.h"

namespace util {

template <class F>
Expected<std::jthread> StartThread(F&& body) {
  try {
    return std::jthread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    return Fail(e.code().message());
  }
}

}  // namespace util
