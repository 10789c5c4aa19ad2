#include "core/network/curl_client/process_libraries.h"

#include <atomic>
#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "core/common/error.h"

QEL_ERROR_SOURCE_UNIT("core/network/curl_client/process_libraries");

namespace Network::Http::Curl {
namespace {

// Both constant-initialised and trivially destructible: they stay valid
// through the exit handlers.
std::mutex initialisationMutex;
std::atomic<bool> initialised{false};  // set once, under initialisationMutex

}  // namespace

void InitialiseProcessLibraries() {
  if (initialised.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(initialisationMutex);
  if (initialised.load(std::memory_order_relaxed)) return;
  // The first initialisation of OpenSSL in the process decides whether its
  // exit handler is registered, whatever later calls ask for, so this one has
  // to come before libcurl's (which asks for the handler) and before any
  // digest. A host that used OpenSSL before its first mount has decided
  // already.
  if (!OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr))
    Common::ThrowError(Common::Error(0x2260000u | CURLE_FAILED_INIT, QEL_LOCATION));
  // Counted by libcurl; never matched by a clean-up, see the header.
  CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  if (result != CURLE_OK)
    Common::ThrowError(Common::Error(0x2260000u | static_cast<uint32_t>(result), QEL_LOCATION));
  initialised.store(true, std::memory_order_release);
}

}  // namespace Network::Http::Curl
