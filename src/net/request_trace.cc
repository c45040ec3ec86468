/*
 * Cuts a URL down to its path by searching the text, with no parsing or validation.
 */
#include "net/request_trace.h"

namespace net {

std::string PathOf(std::string_view url) {
  std::size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t end_of_authority = url.find_first_of("/?#", start);
  if (end_of_authority == std::string_view::npos || url[end_of_authority] != '/') return "/";
  const std::size_t end = url.find_first_of("?#", end_of_authority);
  return std::string(url.substr(end_of_authority, end == std::string_view::npos ? url.size() - end_of_authority
                                                                                  : end - end_of_authority));
}

}  // namespace net
