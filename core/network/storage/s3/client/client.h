// Network::Storage::S3::Client: the connection of one mount through the S3
// dialect, as Connect hands it to the mount procedure.
//
//   std::shared_ptr<Network::Storage::Client> client = CreateS3Client(context, u"/chunks");
//   std::unique_ptr<rio_dir> root;
//   client->OpenRootDirectory(root);   // an S3::Environment over the context
//
// Used by the one thread that mounts; the environment it makes is shared by
// every thread of the mount and outlives the client.
#pragma once

#include <memory>
#include <string>

#include "core/network/storage/common/client.h"

namespace Network::Storage::S3 {

class Client final : public DefaultClient {
 public:
  Client(std::shared_ptr<ConnectionContext> context, std::u16string chunkStoragePath);

  // A new S3::Environment over the connection and the chunk storage path.
  std::shared_ptr<RestEnvironment> CreateEnvironment() override;

 private:
  const std::u16string chunkStoragePath_;
};

std::shared_ptr<Network::Storage::Client> CreateS3Client(std::shared_ptr<ConnectionContext> context,
                                                         const std::u16string& chunkStoragePath);

}  // namespace Network::Storage::S3
