/*
 * Builds a mount's root directory. It reads the connection settings from the settings file,
 * connects a client with them and opens the client's root. Any exception on the way becomes the
 * returned error.
 */
#include "core/network/storage/backend/rio_dir/s3_root.h"

#include <utility>

#include "core/common/error_codes.h"
#include "core/common/text_conversion.h"
#include "core/network/storage/backend/rio_dir/azure_s3_config/configuration.h"
#include "core/network/storage/backend/rio_dir/request_routing.h"
#include "core/network/storage/common/client.h"
#include "core/network/storage/s3/client/client_factory.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/backend/rio_dir/s3_root");

namespace Network::Storage::Backend {

std::u16string SettingsPathToUtf16(const qelfs_params_t* params) {
  std::u16string path;
  if (!params || !params->settings_path) return path;
  for (const char* byte = params->settings_path; *byte; ++byte) {
    auto value = static_cast<unsigned char>(*byte);
    // Example: the bytes 'a', 0xC3, 0xA9 give U+0061, U+F8C3, U+F8A9: one unit per byte, with no
    // UTF-8 decoding.
    path.push_back(value < 0x80 ? char16_t(value) : char16_t(0xF800 | value));
  }
  return path;
}

Common::Error CreateRootDir(const qelfs_params_t* params, std::unique_ptr<rio_dir>& root) {
  try {
    Configuration settings(SettingsPathToUtf16(params), kSettingsRootElement);
    S3::S3Flavour flavour = settings.GetFlavour();
    S3::S3UserSettings user = settings.GetS3UserSettings();
    S3::S3Endpoint endpoint = settings.GetS3Endpoint();
    ClientSettings clientSettings = settings.GetClientSettings();
    // ssl stays owned here and goes to Connect as a raw pointer, so it lives until Connect
    // returns.
    std::unique_ptr<Network::Http::SslSettings> ssl = settings.GetSslSettings();
    std::unique_ptr<rio_dir> lockDirectory = settings.GetLockStorageDirectory();
    std::shared_ptr<Client> client;
    S3::Connect(client, flavour, user, endpoint, clientSettings, ssl.get(), lockDirectory);
    std::unique_ptr<rio_dir> opened;
    client->OpenRootDirectory(opened);
    // root is assigned only after the open returns, so an exception at any earlier step leaves it
    // unchanged.
    root = std::move(opened);
    return Common::kNoError;
  } catch (...) {
    // HandOverError maps the caught exception: a Common::Error as it is, exhausted memory as
    // out-of-memory, anything else as invalid usage.
    return routing_detail::HandOverError();
  }
}

}  // namespace Network::Storage::Backend
