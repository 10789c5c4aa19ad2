#include "core/network/storage/common/client.h"

#include "core/common/error_codes.h"
#include "core/common/trace.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/dir.h"
#include "core/network/storage/common/rest/environment.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/client");

namespace Network::Storage {

DefaultClient::DefaultClient(std::shared_ptr<ConnectionContext> context)
    : context_(std::move(context)) {}

DefaultClient::~DefaultClient() = default;

void DefaultClient::OpenRootDirectory(std::unique_ptr<rio_dir>& root) {
  std::shared_ptr<RestEnvironment> environment = CreateEnvironment();
  environment->EnsureStorageExists();
  root = std::make_unique<PosixDir>(std::move(environment), u"/");
}

void DefaultClient::SetError(const Common::Error& error) { context_->GetHttpClient()->SetError(error); }

}  // namespace Network::Storage
