// Where the HTTP client connects and how long it waits. Filled once per mount
// by the flavour's client factory and copied into the client.
#pragma once

#include <cstdint>
#include <string>

namespace Network::Http {

struct ConnectionSettings {
  // Host name, optionally with a scheme prefix and ":port". Without a scheme
  // the client speaks HTTPS when it has TLS settings, plain HTTP otherwise.
  std::string host;
  // HTTP Basic authentication, only when the user is not empty.
  std::u16string user;
  std::u16string password;
  // 0: the scheme's default; otherwise added to a host that names no port.
  uint32_t port = 0;
  uint32_t connectTimeoutSeconds = 90;
  // A transfer slower than lowSpeedLimit bytes per second for lowSpeedTime
  // seconds is aborted.
  uint32_t lowSpeedTimeSeconds = 60;
  uint32_t lowSpeedLimit = 1000;
  // 0: redirects are not followed. The client never follows more than its
  // own cap, whatever this says.
  uint32_t maxRedirects = 20;
};

}  // namespace Network::Http
