#include "core/network/curl_client/http_request.h"

#include <algorithm>
#include <cctype>

namespace Network::Http {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace Network::Http
