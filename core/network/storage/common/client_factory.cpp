/*
 * Gathers what one mount's connection needs. The constructor opens the lock storage when a lock
 * directory is given. CreateConnectionContext then makes the HTTP client, fetches the task manager
 * and the dialect's traits through virtual hooks, and hands them with the stored settings to a new
 * ConnectionContext.
 */
#include "core/network/storage/common/client_factory.h"

#include "core/network/curl_client/curl_client.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/lock_storage.h"
#include "core/network/storage/common/storage_task_manager.h"

namespace Network::Storage {

ClientFactory::ClientFactory(const ClientSettings& clientSettings, std::u16string homePath,
                             bool administrator, const std::u16string& lockOwnerName,
                             std::unique_ptr<rio_dir> lockDirectory)
    : clientSettings_(clientSettings),
      homePath_(std::move(homePath)),
      administrator_(administrator) {
  // Without a directory lockStorage_ stays null, and every context made by this factory carries
  // that null as "no lock storage".
  if (lockDirectory) {
    // The expiry is read from the member copy, which is initialized before the body runs.
    lockStorage_ = MakeLockStorage(std::move(lockDirectory), lockOwnerName,
                                   clientSettings_.LockJournalExpiry);
  }
}

ClientFactory::~ClientFactory() = default;

std::shared_ptr<Network::Http::Client> ClientFactory::CreateHttpClient(
    const Network::Http::ConnectionSettings& connection, const Network::Http::SslSettings* ssl) {
  return Network::Http::Curl::CreateHttpClient(connection, ssl);
}

std::shared_ptr<TaskManager> ClientFactory::GetTaskManager() { return GetStorageTaskManager(); }

std::shared_ptr<ConnectionContext> ClientFactory::CreateConnectionContext(
    const Network::Http::ConnectionSettings& connection, const Network::Http::SslSettings* ssl,
    std::shared_ptr<AccountLogic> accountLogic) {
  // These three calls are virtual, so a dialect's factory can replace any of them.
  std::shared_ptr<Network::Http::Client> httpClient = CreateHttpClient(connection, ssl);
  std::shared_ptr<TaskManager> taskManager = GetTaskManager();
  std::shared_ptr<Traits> traits = CreateTraits();
  // lockStorage_ is copied as a shared pointer, so the journal outlives the factory.
  return std::make_shared<ConnectionContext>(std::move(accountLogic), std::move(taskManager),
                                             clientSettings_, homePath_, administrator_,
                                             lockStorage_, std::move(httpClient),
                                             std::move(traits));
}

}  // namespace Network::Storage
