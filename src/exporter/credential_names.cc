/*
 * Copies the message from left to right and inserts, after each path inside the credentials
 * directory, the credential's name and, when known, its source path. Both variables are looked up
 * anew on every call.
 */
#include "exporter/credential_names.h"

#include <optional>

namespace exporter {

std::string NameCredentials(std::string_view message, const EnvLookup& env) {
  std::optional<std::string> dir = env("CREDENTIALS_DIRECTORY");
  if (!dir || dir->empty()) return std::string(message);
  while (dir->size() > 1 && dir->ends_with('/')) dir->pop_back();
  // The closing slash keeps a sibling from matching: with "/run/c" as the directory, "/run/c2/x"
  // is left alone.
  const std::string folder = *dir + "/";
  std::optional<std::string> source = env("CREDENTIALS_SOURCE");
  if (source) {
    while (source->size() > 1 && source->ends_with('/')) source->pop_back();
  }

  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = message.find(folder, at)) != std::string_view::npos;) {
    // A credential's name ends where the message goes on (": reason").
    std::size_t end = found + folder.size();
    while (end < message.size() && message[end] != ':' && message[end] != ' ' && message[end] != '/') ++end;
    out.append(message.substr(at, end - at));
    const std::string_view name = message.substr(found + folder.size(), end - found - folder.size());
    // The name is empty when the folder stands alone in the message; nothing is inserted then.
    if (!name.empty()) {
      out.append(" (credential ").append(name);
      if (source && !source->empty()) out.append(", from ").append(*source).append("/").append(name);
      out.append(")");
    }
    at = end;
  }
  out.append(message.substr(at));
  return out;
}

}  // namespace exporter
