#include "core/network/storage/common/client.h"

#include "core/common/error_codes.h"
#include "core/network/storage/common/connection_context.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/client");

namespace Network::Storage {

DefaultClient::DefaultClient(std::shared_ptr<ConnectionContext> context) : context_(std::move(context)) {}
DefaultClient::~DefaultClient() = default;
void DefaultClient::OpenRootDirectory(std::unique_ptr<rio_dir>&) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}
void DefaultClient::SetError(const Common::Error&) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

}  // namespace Network::Storage
