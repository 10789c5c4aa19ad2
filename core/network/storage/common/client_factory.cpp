#include "core/network/storage/common/client_factory.h"

#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/connection_context.h"

QEL_ERROR_SOURCE_UNIT("core/network/storage/common/client_factory");

namespace Network::Storage {
namespace {
[[noreturn]] void NotYet(Common::ErrorLocation location) {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, location));
}
}  // namespace

ClientFactory::ClientFactory(const ClientSettings& clientSettings, std::u16string homePath,
                             bool administrator, const std::u16string&,
                             std::unique_ptr<rio_dir> lockDirectory)
    : clientSettings_(clientSettings), homePath_(std::move(homePath)), administrator_(administrator) {
  if (lockDirectory) NotYet(QEL_LOCATION);
}
ClientFactory::~ClientFactory() = default;
std::shared_ptr<Network::Http::Client> ClientFactory::CreateHttpClient(
    const Network::Http::ConnectionSettings&, const Network::Http::SslSettings*) { NotYet(QEL_LOCATION); }
std::shared_ptr<TaskManager> ClientFactory::GetTaskManager() { NotYet(QEL_LOCATION); }
std::shared_ptr<ConnectionContext> ClientFactory::CreateConnectionContext(
    const Network::Http::ConnectionSettings&, const Network::Http::SslSettings*,
    std::shared_ptr<AccountLogic>) { NotYet(QEL_LOCATION); }

}  // namespace Network::Storage
