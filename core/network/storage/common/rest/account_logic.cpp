/*
 * Turns a base URL into the host text a signature covers: the scheme and path are cut off, then
 * the scheme's default port.
 */
#include "core/network/storage/common/rest/account_logic.h"

#include <string_view>

#include "core/network/storage/common/rest/rest_text.h"

namespace Network::Storage {
namespace {

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string GetSignedHost(const std::string& baseUrl) {
  std::string_view rest = baseUrl;
  std::string_view scheme;
  if (size_t end = rest.find("://"); end != std::string_view::npos) {
    scheme = rest.substr(0, end);
    // The 3 skips "://"; without it `scheme` stays empty, so neither port rule below applies.
    rest.remove_prefix(end + 3);
  }
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  // libcurl leaves the port out of "Host" when it is the scheme's own.
  if (EqualsIgnoringCase(scheme, "http") && EndsWith(rest, ":80")) rest.remove_suffix(3);
  if (EqualsIgnoringCase(scheme, "https") && EndsWith(rest, ":443")) rest.remove_suffix(4);
  return std::string(rest);
}

}  // namespace Network::Storage
