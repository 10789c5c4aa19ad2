/*
 * Makes the S3 client of a mount. The client holds the connection context and the chunk storage
 * path, and it hands both to each S3 environment it creates.
 */
#include "core/network/storage/s3/client/client.h"

#include "core/network/storage/s3/client/environment.h"

namespace Network::Storage::S3 {

Client::Client(std::shared_ptr<ConnectionContext> context, std::u16string chunkStoragePath)
    : DefaultClient(std::move(context)), chunkStoragePath_(std::move(chunkStoragePath)) {}

// Each call builds a new environment over the same shared context.
std::shared_ptr<RestEnvironment> Client::CreateEnvironment() {
  return std::make_shared<Environment>(GetConnectionContext(), chunkStoragePath_);
}

std::shared_ptr<Network::Storage::Client> CreateS3Client(std::shared_ptr<ConnectionContext> context,
                                                         const std::u16string& chunkStoragePath) {
  // The path is copied into the client, so the caller's string need not outlive the call.
  return std::make_shared<Client>(std::move(context), chunkStoragePath);
}

}  // namespace Network::Storage::S3
