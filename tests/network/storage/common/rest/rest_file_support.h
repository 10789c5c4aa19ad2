// Test fixtures for stored files against the local S3 server: an environment
// and a file whose dialect hooks are plain S3 requests, an HTTP client
// wrapper that records every transfer, and the independent client
// (s3_objects.py over botocore) that checks what reached the store.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/error_codes.h"
#include "core/common/guid.h"
#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/curl_client/http_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/environment.h"
#include "core/network/storage/common/rest/file.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "core/network/storage/common/rest/object_path.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/common/task.h"
#include "core/network/storage/common/traits.h"
#include "core/network/storage/s3/client/account_logic_amz_v4.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/s3_server.h"

namespace Network::Storage::Testing {

inline const Common::ErrorLocation kTestLocation{};

[[noreturn]] inline void NotInTests() {
  Common::ThrowError(Common::MakeError(Common::FileError::kNotSupported, kTestLocation));
}

// Passes every transfer to the real client and keeps "METHOD path" of each.
class RecordingClient final : public Network::Http::Client {
 public:
  explicit RecordingClient(std::shared_ptr<Network::Http::Client> real) : real_(std::move(real)) {}

  void SetError(const Common::Error& error) override { real_->SetError(error); }
  void Head(Network::Http::Request& r) override {
    Note("HEAD", r);
    real_->Head(r);
  }
  void Get(Network::Http::Request& r) override {
    Note("GET", r);
    real_->Get(r);
  }
  void Put(Network::Http::Request& r, Network::Http::InputStream& body) override {
    Note("PUT", r);
    real_->Put(r, body);
  }
  void Post(Network::Http::Request& r, Network::Http::InputStream& body) override {
    Note("POST", r);
    real_->Post(r, body);
  }
  void Delete(Network::Http::Request& r) override {
    Note("DELETE", r);
    real_->Delete(r);
  }
  std::string GetBaseUrl() const override { return real_->GetBaseUrl(); }
  const Network::Http::SslSettings* GetSslSettings() const override {
    return real_->GetSslSettings();
  }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(log_, {});
  }

 private:
  void Note(const char* method, const Network::Http::Request& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::string(method) + " " + r.GetPath());
  }

  std::shared_ptr<Network::Http::Client> real_;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// The dialect hooks as plain S3 requests.
class TestFile final : public RestFile {
 public:
  using RestFile::RestFile;
  ~TestFile() override { AbortIncompleteOperations(); }

  void PrepareMetadataUpdateRequest(Request& request, const std::string& sourcePath,
                                    const std::string&) override {
    request.SetHeader("x-amz-copy-source", "/" + UrlEncode(sourcePath, false));
    request.SetHeader("x-amz-metadata-directive", "REPLACE");
  }
  void PrepareCreateRequest(Request& request) override { request.SetHeader("x-amz-copy-source-if-none-match", "*"); }
  void PrepareUploadRequest(Request&) override {}
  void DeleteChunkSet(const std::string& container, const std::string& prefix,
                      const FileProperties& owner) override {
    const uint64_t step = owner.GetChunkSize();
    for (uint64_t offset = owner.GetContentLength(); step && offset < owner.GetSize();
         offset = (offset / step + 1) * step) {
      char name[17];
      snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(offset));
      RequestDelete remove(GetConnectionContext(),
                           JoinObjectPath(container, prefix.empty() ? name : prefix + "/" + name));
      remove.Execute();
      if (remove.GetStatus() != 404) ThrowIfError(remove, kTestLocation);
    }
    if (prefix.empty()) GetEnvironment()->RemoveContainer(container);
  }
  std::string GetChunkSetPrefix() override { return GetContainerName(); }
  void CopyToTarget(FileProperties& properties, const std::string& target, bool replace,
                    std::string& etag) override {
    try {
      std::shared_ptr<FileProperties> old = OpenAuxiliaryFile(target, true)->GetProperties();
      if (!replace) Common::ThrowError(Common::MakeError(Common::FileError::kExists, kTestLocation));
      if (old->GetChunks() != properties.GetChunks()) properties.SetChunksToDelete(old->GetChunks());
    } catch (const Common::Error& error) {
      if (error.Code() != Common::FileError::kNotFound.code) throw;
    }
    RequestPutNoBody copy(GetConnectionContext(), target);
    copy.SetHeader("x-amz-copy-source", "/" + UrlEncode(GetObjectPath(), false));
    copy.SetHeader("x-amz-metadata-directive", "REPLACE");
    properties.WriteMetadata(copy);
    ExecuteChecked(copy, kTestLocation);
    etag = GetConnectionContext().GetTraits()->ReadETag(copy);
  }
};

class TestEnvironment final : public RestEnvironment {
 public:
  using RestEnvironment::RestEnvironment;

  void CreateContainer(const std::string& container, bool) override {
    RequestPutNoBody put(Context(), container);
    ExecuteChecked(put, kTestLocation);
  }
  void RemoveContainer(const std::string& container) override {
    RequestDelete remove(Context(), container);
    ExecuteChecked(remove, kTestLocation);
  }
  std::shared_ptr<RestFile> CreateFileObject(const std::string& container, const std::string& key,
                                             uint8_t truncate, bool processIncomplete) override {
    return std::make_shared<TestFile>(shared_from_this(), container, key, truncate,
                                      processIncomplete);
  }
  void CreateDirectory(const std::string& container, const std::string& key) override {
    RequestPutNoBody put(Context(), JoinObjectPath(container, key));
    ExecuteChecked(put, kTestLocation);
  }
  void RemoveDirectory(const std::string&, const std::string&) override { NotInTests(); }
  bool IsDirectoryEmpty(const std::string&, const std::string&) override { NotInTests(); }
  void EnumerateContainers(DirEntryMap&) override { NotInTests(); }
  void EnumerateFiles(DirEntryMap&, const std::string&, const std::string&) override {
    NotInTests();
  }
  DirEntry GetDirectoryEntryForRegularFile(const std::string&, const std::string&) override {
    NotInTests();
  }
  bool DoesContainerExist(const std::string& container) override { return Exists(container); }
  bool DoesFileExist(const std::string& container, const std::string& key) override {
    return Exists(JoinObjectPath(container, key));
  }

 private:
  const ConnectionContext& Context() const { return *GetConnectionContext(); }
  bool Exists(const std::string& path) {
    RequestHead head(Context(), path);
    head.Execute();
    if (head.GetStatus() == 404) return false;
    ThrowIfError(head, kTestLocation);
    return true;
  }
};

// One environment over the local server (or a proxy in front of it) with
// the given client limits; transfers are recorded.
struct Store {
  Store(const ::Testing::S3Server& server, const ClientSettings& settings,
        const std::string& endpoint = "")
      : Store(endpoint.empty() ? server.Endpoint() : endpoint, server.AccessKey(),
              server.SecretKey(), server.Region(), settings) {}

  Store(const std::string& endpoint, const std::string& accessKey, const std::string& secretKey,
        const std::string& region, const ClientSettings& settings) {
    auto logic = std::make_shared<S3::AccountLogicAmzV4>(true, region, accessKey, secretKey);
    Network::Http::ConnectionSettings connection;
    connection.host = endpoint;
    recorder = std::make_shared<RecordingClient>(
        Network::Http::Curl::CreateHttpClient(connection, nullptr));
    context = std::make_shared<ConnectionContext>(
        std::move(logic), CreateTaskManager(), settings, u"", false, nullptr, recorder,
        std::make_shared<S3::Traits>("x-amz-", "x-amz-meta-"));
    environment = std::make_shared<TestEnvironment>(context);
  }

  std::shared_ptr<RestFile> Open(const std::string& bucket, const std::string& key,
                                 uint8_t truncate = 0, bool processIncomplete = true) {
    return environment->CreateFileObject(bucket, key, truncate, processIncomplete);
  }

  std::shared_ptr<RecordingClient> recorder;
  std::shared_ptr<ConnectionContext> context;
  std::shared_ptr<TestEnvironment> environment;
};

// The independent client; its output, or "!<status>" when it failed.
inline std::string Independent(const ::Testing::S3Server& server, const std::string& arguments) {
  setenv("QEL_CHECK_ENDPOINT", server.Endpoint().c_str(), 1);
  setenv("QEL_CHECK_ACCESS_KEY", server.AccessKey().c_str(), 1);
  setenv("QEL_CHECK_SECRET_KEY", server.SecretKey().c_str(), 1);
  setenv("QEL_CHECK_REGION", server.Region().c_str(), 1);
  std::string command = "/usr/bin/python3 '" QEL_TEST_SOURCE_DIR
                        "/tests/network/storage/common/rest/s3_objects.py' " +
                        arguments;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "!popen";
  std::string out;
  char piece[4096];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, n);
  int status = pclose(pipe);
  if (status != 0) return "!" + std::to_string(status) + " " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string NewBucketName(const char* stem) {
  Common::Guid guid;
  Common::MakeRandomGuid(guid, 0);
  std::string name = std::string(stem) + "-" + Common::GuidToString(guid).substr(0, 8);
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace Network::Storage::Testing
