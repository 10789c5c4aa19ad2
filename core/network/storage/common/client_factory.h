// Network::Storage::ClientFactory: gathers what one mount's connection
// needs into its ConnectionContext. A dialect's factory derives from it and
// supplies the listing vocabulary (and, for S3, the HTTP connection settings
// and the request signer).
//
//   MyFactory factory(clientSettings, u"/bucket/home", false, u"S3-account-",
//                     std::move(lockDirectory));   // opens the lock journal
//   std::shared_ptr<ConnectionContext> context =
//       factory.CreateConnectionContext(connection, ssl, accountLogic);
//
// A factory lives only while one connection is built, on one thread; the
// context it makes outlives it.
#pragma once

#include <memory>
#include <string>

#include "core/include/file/dir.h"
#include "core/network/storage/common/client_settings.h"

namespace Network::Http {
class Client;
struct ConnectionSettings;
struct SslSettings;
}  // namespace Network::Http

namespace Network::Storage {

class AccountLogic;
class ConnectionContext;
class LockStorage;
class TaskManager;
class Traits;

class ClientFactory {
 public:
  // Copies the settings. With a lock directory, opens the mount's lock
  // journal in it under `lockOwnerName`, expiring other instances' journals
  // after the settings' LockJournalExpiry; the directory itself is released
  // before the constructor returns. A journal that cannot be opened throws
  // its Common::Error and no factory is made. Without a directory the
  // connection has no lock storage.
  ClientFactory(const ClientSettings& clientSettings, std::u16string homePath, bool administrator,
                const std::u16string& lockOwnerName, std::unique_ptr<rio_dir> lockDirectory);
  virtual ~ClientFactory();

  ClientFactory(const ClientFactory&) = delete;
  ClientFactory& operator=(const ClientFactory&) = delete;

  // The libcurl client for `connection`; `ssl` may be null (plain HTTP).
  virtual std::shared_ptr<Network::Http::Client> CreateHttpClient(
      const Network::Http::ConnectionSettings& connection, const Network::Http::SslSettings* ssl);
  // The process-wide storage task manager (GetStorageTaskManager).
  virtual std::shared_ptr<TaskManager> GetTaskManager();
  // CreateHttpClient, GetTaskManager and CreateTraits in that order, then
  // the context of all of them with this factory's settings, home path,
  // administrator flag and lock storage. Their failures propagate.
  virtual std::shared_ptr<ConnectionContext> CreateConnectionContext(
      const Network::Http::ConnectionSettings& connection, const Network::Http::SslSettings* ssl,
      std::shared_ptr<AccountLogic> accountLogic);
  // The dialect's listing vocabulary.
  virtual std::shared_ptr<Traits> CreateTraits() = 0;

 protected:
  const ClientSettings& GetClientSettings() const { return clientSettings_; }
  const std::u16string& GetHomePath() const { return homePath_; }
  bool IsAdministrator() const { return administrator_; }
  // Null without a lock directory.
  const std::shared_ptr<LockStorage>& GetLockStorage() const { return lockStorage_; }

 private:
  const ClientSettings clientSettings_;
  const std::u16string homePath_;
  const bool administrator_;
  std::shared_ptr<LockStorage> lockStorage_;
};

}  // namespace Network::Storage
