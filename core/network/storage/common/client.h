// The connection of one mount as the mount back end sees it: the client
// hands out the root directory of the store.
//
//   std::unique_ptr<rio_dir> root;
//   client->OpenRootDirectory(root);  // makes the home folders and chunk storage
//
// A client is used by the one thread that mounts; what it hands out (the
// root and, through it, the environment and the connection context) may be
// used from any thread and outlives the client.
#pragma once

#include <memory>

#include "core/common/error.h"
#include "core/include/file/dir.h"

namespace Network::Storage {

class ConnectionContext;
class RestEnvironment;

class Client {
 public:
  virtual ~Client() = default;
  // Makes the environment, makes sure the home path's and the chunk
  // storage's containers and folders exist, and sets `root` to the folder
  // "/" of the environment. On failure throws, leaving `root` untouched.
  virtual void OpenRootDirectory(std::unique_ptr<rio_dir>& root) = 0;
  // While `error` is a failure, every later request of the connection fails
  // with it; the success value lets requests run again.
  virtual void SetError(const Common::Error& error) = 0;
  // The dialect's environment over the connection.
  virtual std::shared_ptr<RestEnvironment> CreateEnvironment() = 0;
};

// Everything but the environment, which a dialect's client supplies.
class DefaultClient : public Client {
 public:
  explicit DefaultClient(std::shared_ptr<ConnectionContext> context);
  ~DefaultClient() override;

  DefaultClient(const DefaultClient&) = delete;
  DefaultClient& operator=(const DefaultClient&) = delete;

  void OpenRootDirectory(std::unique_ptr<rio_dir>& root) override;
  // Passed on to the connection's HTTP client.
  void SetError(const Common::Error& error) override;

 protected:
  const std::shared_ptr<ConnectionContext>& GetConnectionContext() const { return context_; }

 private:
  const std::shared_ptr<ConnectionContext> context_;
};

}  // namespace Network::Storage
