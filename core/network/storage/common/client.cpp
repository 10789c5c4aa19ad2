#include "core/network/storage/common/client.h"

#include "core/common/error_codes.h"
#include "core/common/trace.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/environment.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/client");

namespace Network::Storage {

DefaultClient::DefaultClient(std::shared_ptr<ConnectionContext> context)
    : context_(std::move(context)) {}

DefaultClient::~DefaultClient() = default;

void DefaultClient::OpenRootDirectory(std::unique_ptr<rio_dir>& root) {
  std::shared_ptr<RestEnvironment> environment = CreateEnvironment();
  environment->EnsureStorageExists();
  // The folder objects of the store (the directory view over the
  // environment) are not part of the library yet: there is no root to hand
  // out, and saying so beats handing out a folder that cannot list.
  (void)root;
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, QEL_LOCATION));
}

void DefaultClient::SetError(const Common::Error& error) { context_->GetHttpClient()->SetError(error); }

}  // namespace Network::Storage
