// What a mount's settings file says about its S3 account.
#pragma once

#include <cstdint>
#include <string>

namespace Network::Storage::S3 {

struct S3Endpoint {
  // Host name, possibly with scheme or port; empty lets the flavour choose.
  std::string Server;
  // The access key id.
  std::string Account;
  // The secret access key: never traced, logged or put in an error.
  std::string AccessKey;
  // 0: the scheme's default.
  uint32_t Port = 0;
  std::string Region;
};

struct S3UserSettings {
  // Made to exist at mount.
  std::u16string HomePath;
  // Whether hidden containers are listed.
  bool Administrator = false;
  // Where chunk objects are kept.
  std::u16string ChunkStoragePath;
};

}  // namespace Network::Storage::S3
