// The connection of a mount: the factory that builds its context, the
// process-wide storage task manager that contexts share, and the default
// client.
#include "core/network/storage/common/client_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/common/event.h"
#include "core/file/unix/posix_dir.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/client.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/lock_storage.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/storage_task_manager.h"
#include "core/network/storage/common/task.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/files.h"
#include "support/thrown_error.h"

namespace Network::Storage {
namespace {

// Logs the steps of building a context.
class RecordingFactory final : public ClientFactory {
 public:
  using ClientFactory::ClientFactory;

  // Each override logs its step and defers to the base, so the context built is the real one.
  std::shared_ptr<Network::Http::Client> CreateHttpClient(
      const Network::Http::ConnectionSettings& connection,
      const Network::Http::SslSettings* ssl) override {
    steps.push_back("CreateHttpClient " + connection.host);
    return ClientFactory::CreateHttpClient(connection, ssl);
  }
  std::shared_ptr<TaskManager> GetTaskManager() override {
    steps.push_back("GetTaskManager");
    return ClientFactory::GetTaskManager();
  }
  std::shared_ptr<Traits> CreateTraits() override {
    steps.push_back("CreateTraits");
    // Kept so the test can check the context holds this exact object.
    traits = std::make_shared<S3::Traits>("x-amz-", "x-amz-meta-");
    return traits;
  }

  std::vector<std::string> steps;
  std::shared_ptr<Traits> traits;
};

// Nothing listens on port 9 here, so clients built on these settings fail without reaching a
// server.
Network::Http::ConnectionSettings Unreachable() {
  Network::Http::ConnectionSettings connection;
  connection.host = "127.0.0.1:9";
  return connection;
}

std::shared_ptr<ConnectionContext> Connect(const ClientSettings& settings = ClientSettings()) {
  // Arguments are the client settings, home path, administrator flag, lock-file prefix and lock
  // directory; here there is no lock directory.
  RecordingFactory factory(settings, u"/home", false, u"S3-", nullptr);
  // The factory is destroyed on return while the context lives on, so nothing in the context may
  // depend on the factory.
  return factory.CreateConnectionContext(
      Unreachable(), nullptr, std::make_shared<S3::AccountLogicAmzV4>(true, "r", "id", "secret"));
}

TEST(ClientFactoryTest, BuildsTheContextInOrder) {
  ClientSettings settings;
  settings.FileChunkSize = 0x100000;
  RecordingFactory factory(settings, u"/bucket/home", true, u"S3-", nullptr);
  std::shared_ptr<ConnectionContext> context =
      factory.CreateConnectionContext(Unreachable(), nullptr, nullptr);
  // The HTTP client is made first, then the shared manager is fetched, then the traits.
  EXPECT_EQ(factory.steps, (std::vector<std::string>{"CreateHttpClient 127.0.0.1:9",
                                                     "GetTaskManager", "CreateTraits"}));
  EXPECT_EQ(context->GetClientSettings().FileChunkSize, 0x100000u);
  EXPECT_EQ(context->GetHomePath(), u"/bucket/home");
  EXPECT_TRUE(context->IsAdministrator());
  EXPECT_EQ(context->GetTraits(), factory.traits);
  EXPECT_EQ(context->GetHttpClient()->GetBaseUrl(), "http://127.0.0.1:9");
  // Every context shares the process-wide storage manager instead of one of its own.
  EXPECT_EQ(context->GetTaskManager(), GetStorageTaskManager());
  // No lock directory, no lock storage.
  EXPECT_EQ(context->GetLockStorage(), nullptr);
}

TEST(ClientFactoryTest, OpensTheLockJournalInTheLockDirectory) {
  Testing::ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  std::shared_ptr<ConnectionContext> context;
  {
    // The factory is destroyed at the end of this scope, before the directory is read, and the
    // context still holds its lock storage.
    RecordingFactory factory(ClientSettings(), u"", false, u"S3-me-",
                             std::make_unique<posix_dir>(scratch.path()));
    context = factory.CreateConnectionContext(Unreachable(), nullptr, nullptr);
  }
  ASSERT_NE(context->GetLockStorage(), nullptr);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    names.push_back(entry.path().filename());
  }
  ASSERT_EQ(names.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the journal's name begins with
  // the prefix.
  EXPECT_EQ(names[0].rfind("S3-me-", 0), 0u) << names[0];

  // A journal that cannot be made fails the factory.
  Testing::ScratchDir gone;
  auto directory = std::make_unique<posix_dir>(gone.path());
  // The directory is removed after the posix_dir is made, so opening the journal inside it fails.
  std::filesystem::remove_all(gone.path());
  // The journal is opened in the factory's constructor, so the failure surfaces as a thrown error.
  EXPECT_TRUE(::Testing::ThrownError([&] {
                RecordingFactory factory(ClientSettings(), u"", false, u"S3-",
                                         std::move(directory));
              }).Failed());
}

TEST(StorageTaskManagerTest, SharedWhileHeldAndMadeAgainAfterwards) {
  std::shared_ptr<ConnectionContext> first = Connect();
  std::shared_ptr<ConnectionContext> second = Connect();
  ASSERT_NE(first->GetTaskManager(), nullptr);
  EXPECT_EQ(first->GetTaskManager(), second->GetTaskManager());

  // A weak reference shows when the shared manager ends without keeping it alive.
  std::weak_ptr<TaskManager> shared = first->GetTaskManager();
  first.reset();
  EXPECT_FALSE(shared.expired());
  second.reset();
  // The manager lives only while some context holds it, so the last reset ends it.
  EXPECT_TRUE(shared.expired());  // stopped with the last connection

  // A later Connect builds a fresh manager, and the posted task shows it runs work.
  std::shared_ptr<ConnectionContext> third = Connect();
  Common::Event ran(true, false);
  third->GetTaskManager()->Post([&] { ran.Set(); });
  EXPECT_TRUE(ran.Wait(-1));
}

TEST(StorageTaskManagerTest, MountsRacingForANewManagerShareIt) {
  // Four threads fetch the manager at once with no context holding one; each writes only its own
  // slot.
  std::vector<std::shared_ptr<TaskManager>> managers(4);
  std::vector<std::thread> mounts;
  for (auto& manager : managers) {
    mounts.emplace_back([&manager] { manager = GetStorageTaskManager(); });
  }
  for (std::thread& mount : mounts) mount.join();
  for (const auto& manager : managers) EXPECT_EQ(manager, managers[0]);
}

// An environment whose home container cannot be made.
class RefusingEnvironment final : public RestEnvironment {
 public:
  using RestEnvironment::RestEnvironment;
  // Marked noreturn so the overrides that return a value can end with this call alone.
  [[noreturn]] static void Refuse() {
    Common::ThrowError(Common::MakeError(Common::FileError::kAccessDenied, Common::ErrorLocation{}));
  }
  void CreateContainer(const std::string&, bool) override { Refuse(); }
  // Reports no container, so the storage has to be made, and every call that makes or reads
  // anything throws kAccessDenied.
  bool DoesContainerExist(const std::string&) override { return false; }
  void RemoveContainer(const std::string&) override { Refuse(); }
  std::shared_ptr<RestFile> CreateFileObject(const std::string&, const std::string&, uint8_t,
                                             bool) override {
    Refuse();
  }
  void CreateDirectory(const std::string&, const std::string&) override { Refuse(); }
  void RemoveDirectory(const std::string&, const std::string&) override { Refuse(); }
  bool IsDirectoryEmpty(const std::string&, const std::string&) override { Refuse(); }
  void EnumerateContainers(DirEntryMap&) override { Refuse(); }
  void EnumerateFiles(DirEntryMap&, const std::string&, const std::string&) override { Refuse(); }
  DirEntry GetDirectoryEntryForRegularFile(const std::string&, const std::string&) override {
    Refuse();
  }
  bool DoesFileExist(const std::string&, const std::string&) override { Refuse(); }
  bool DoesPrefixExist(const std::string&, const std::string&) override { Refuse(); }
};

class TestClient final : public DefaultClient {
 public:
  using DefaultClient::DefaultClient;
  // Puts the refusing environment behind the default client, over the same connection context.
  std::shared_ptr<RestEnvironment> CreateEnvironment() override {
    return std::make_shared<RefusingEnvironment>(GetConnectionContext());
  }
};

TEST(DefaultClientTest, OpenRootDirectoryFailsWhenTheStorageCannotBeMade) {
  TestClient client(Connect());
  std::unique_ptr<rio_dir> root;
  EXPECT_EQ(::Testing::ThrownError([&] { client.OpenRootDirectory(root); }).Code(),
            Common::FileError::kAccessDenied.code);
  // On failure the out parameter stays null.
  EXPECT_EQ(root, nullptr);
}

TEST(DefaultClientTest, SetErrorFailsEveryLaterRequestUntilCleared) {
  std::shared_ptr<ConnectionContext> context = Connect();
  TestClient client(context);
  // The error is kept by the client and thrown by the next checked request before any connection
  // is tried.
  client.SetError(Common::Error(0x2850001, Common::ErrorLocation{}));
  RequestHead refused(*context, "bucket/key");
  EXPECT_EQ(::Testing::ThrownError([&] { ExecuteChecked(refused, Common::ErrorLocation{}); }).Code(),
            0x2850001u);

  // A default Error clears the stored one, so the next request goes out for real.
  client.SetError(Common::Error());
  RequestHead tried(*context, "bucket/key");
  Common::Error error = ::Testing::ThrownError([&] { ExecuteChecked(tried, Common::ErrorLocation{}); });
  EXPECT_TRUE(error.Failed());  // nothing listens on port 9
  // It then fails for its own reason, the unreachable port, not with the cleared code.
  EXPECT_NE(error.Code(), 0x2850001u);
}

}  // namespace
}  // namespace Network::Storage
