// The TLS settings of a mount. Their presence makes the HTTP client speak
// HTTPS.
#pragma once

#include <string>

namespace Network::Http {

struct SslSettings {
  // Empty: no bundle is named and the transport's default authorities apply.
  std::u16string certificateAuthorityBundlePath;
  bool verifyHost = true;
  bool verifyPeer = true;
};

}  // namespace Network::Http
