// Everything a request, file or listing of one mount needs: the request
// signer, the storage task manager, the client limits, the home path, the
// lock journal, the HTTP client and the dialect's listing vocabulary.
//
// Built once per mount by the client factory and shared by pointer; it never
// changes after construction, so any thread reads it without locking.
#pragma once

#include <memory>
#include <string>

#include "core/network/storage/common/client_settings.h"

namespace Network::Http {
class Client;
}

namespace Network::Storage {

class AccountLogic;
class LockStorage;
class TaskManager;
class Traits;

class ConnectionContext {
 public:
  // `lockStorage` is null when the mount has no lock directory.
  ConnectionContext(std::shared_ptr<AccountLogic> accountLogic,
                    std::shared_ptr<TaskManager> taskManager, const ClientSettings& clientSettings,
                    std::u16string homePath, bool administrator,
                    std::shared_ptr<LockStorage> lockStorage,
                    std::shared_ptr<Network::Http::Client> httpClient,
                    std::shared_ptr<Traits> traits)
      : accountLogic_(std::move(accountLogic)),
        taskManager_(std::move(taskManager)),
        clientSettings_(clientSettings),
        homePath_(std::move(homePath)),
        administrator_(administrator),
        lockStorage_(std::move(lockStorage)),
        httpClient_(std::move(httpClient)),
        traits_(std::move(traits)) {}

  ConnectionContext(const ConnectionContext&) = delete;
  ConnectionContext& operator=(const ConnectionContext&) = delete;

  const std::shared_ptr<AccountLogic>& GetAccountLogic() const { return accountLogic_; }
  const std::shared_ptr<TaskManager>& GetTaskManager() const { return taskManager_; }
  const ClientSettings& GetClientSettings() const { return clientSettings_; }
  // The folder of the store that the mount shows as its root.
  const std::u16string& GetHomePath() const { return homePath_; }
  bool IsAdministrator() const { return administrator_; }
  const std::shared_ptr<LockStorage>& GetLockStorage() const { return lockStorage_; }
  const std::shared_ptr<Network::Http::Client>& GetHttpClient() const { return httpClient_; }
  const std::shared_ptr<Traits>& GetTraits() const { return traits_; }

 private:
  // Members are released in reverse order: traits first, account logic last.
  const std::shared_ptr<AccountLogic> accountLogic_;
  const std::shared_ptr<TaskManager> taskManager_;
  const ClientSettings clientSettings_;
  const std::u16string homePath_;
  const bool administrator_;
  const std::shared_ptr<LockStorage> lockStorage_;
  const std::shared_ptr<Network::Http::Client> httpClient_;
  const std::shared_ptr<Traits> traits_;
};

}  // namespace Network::Storage
