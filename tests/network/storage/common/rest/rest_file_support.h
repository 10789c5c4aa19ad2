// Test fixtures for stored files against the local S3 server: the S3
// environment over a client that records every transfer, and the
// independent client (support/s3_independent.h) that checks what reached the
// store.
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
#include "core/network/storage/s3/client/environment.h"
#include "core/network/storage/s3/client/s3_traits.h"
#include "support/s3_independent.h"
#include "support/s3_server.h"

namespace Network::Storage::Testing {


inline const Common::ErrorLocation kTestLocation{};

// For primitives a test does not reach.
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
    environment = std::make_shared<S3::Environment>(context, u"");
  }

  // Released as the mount's owners release a file: given up first, so that
  // no upload or refresh outlives the object.
  std::shared_ptr<RestFile> Open(const std::string& bucket, const std::string& key,
                                 uint8_t truncate = 0, bool processIncomplete = true) {
    std::shared_ptr<RestFile> file =
        environment->CreateFileObject(bucket, key, truncate, processIncomplete);
    RestFile* raw = file.get();
    return std::shared_ptr<RestFile>(raw, [file](RestFile* given) mutable {
      given->AbortIncompleteOperations();
      file.reset();
    });
  }

  std::shared_ptr<RecordingClient> recorder;
  std::shared_ptr<ConnectionContext> context;
  std::shared_ptr<S3::Environment> environment;
};

// The words of `text` as sh splits them: blanks separate, quotes ('...' or
// "...") and backslashes keep what they hold; "''" is an empty word.
inline std::vector<std::string> ShellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'' && c != '\'') {
      word += c;
    } else if (quote == '"' && c == '\\' && i + 1 < text.size() &&
               std::string("\"\\$`").find(text[i + 1]) != std::string::npos) {
      word += text[++i];
    } else if (quote == '"' && c != '"') {
      word += c;
    } else if (quote) {
      quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The independent client given a command line of support/s3_independent.py's
// signed-request commands; its output, or "!<wait status> <output>" when it
// failed. Also leaves the server in QEL_CHECK_ENDPOINT, QEL_CHECK_ACCESS_KEY,
// QEL_CHECK_SECRET_KEY and QEL_CHECK_REGION, for child processes of tests.
inline std::string Independent(const ::Testing::S3Server& server, const std::string& arguments) {
  setenv("QEL_CHECK_ENDPOINT", server.Endpoint().c_str(), 1);
  setenv("QEL_CHECK_ACCESS_KEY", server.AccessKey().c_str(), 1);
  setenv("QEL_CHECK_SECRET_KEY", server.SecretKey().c_str(), 1);
  setenv("QEL_CHECK_REGION", server.Region().c_str(), 1);
  ::Testing::S3Independent::Answer answer =
      ::Testing::S3Independent::Call(server, ShellWords(arguments));
  if (answer.status < 0) return "!spawn";
  std::string out = std::move(answer.output);
  if (answer.status != 0) return "!" + std::to_string(answer.status << 8) + " " + out;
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
