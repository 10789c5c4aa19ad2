#include "core/network/curl_client/http_request.h"

#include "core/common/ascii_case.h"

namespace Network::Http {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const noexcept {
  return Common::LessIgnoringAsciiCase(a, b);
}

}  // namespace Network::Http
