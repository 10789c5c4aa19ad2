// Feeds arbitrary bytes as a mount's settings file through the settings
// reader: every record it gives, as the mount procedure asks for them. The
// lock directory is left out: asking for it makes directories.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/common/error.h"
#include "core/network/storage/backend/rio_dir/azure_s3_config/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qel-settings-fuzz-" + std::to_string(getpid()) + ".xml";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  try {
    Network::Storage::Backend::Configuration settings(
        std::u16string(path.begin(), path.end()), Network::Storage::Backend::kSettingsRootElement);
    (void)settings.GetS3UserSettings();
    (void)settings.GetS3Endpoint();
    (void)settings.GetClientSettings();
    (void)settings.GetSslSettings();
    (void)settings.GetFlavour();
  } catch (const Common::Error& error) {
    (void)error.GetMessage();
  }
  unlink(path.c_str());
  return 0;
}
