// The fixture of the storage file and folder tests against the local S3
// server: one server per program, a fresh bucket per test, the S3
// environment behind a RecordingEnvironment, and botocore beside it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/request.h"
#include "core/network/storage/s3/client/environment.h"
#include "network/storage/common/storage_file_support.h"
#include "network/storage/s3/client/s3_test_support.h"
#include "support/s3_context.h"
#include "support/s3_peek.h"

namespace Network::Storage::Testing {

class StorageServerTest : public ::Testing::S3PeekTest {
 protected:
  void SetUp() override {
    ::Testing::S3PeekTest::SetUp();
    if (IsSkipped()) return;
    bucket_ = S3::Testing::RandomBucketName("qel-dir-");
    Connect(u"", u"/" + Wide(bucket_) + u"-chunks", false);
    s3_->CreateContainer(bucket_, false);
    s3_->EnsureStorageExists();
  }

  // A new connection with this home path, chunk storage path and role.
  void Connect(const std::u16string& home, const std::u16string& chunks, bool administrator) {
    context_ = ::Testing::MakeS3Context(*server_, home, administrator, CreateTaskManager());
    s3_ = std::make_shared<S3::Environment>(context_, chunks);
    environment_ = std::make_shared<RecordingEnvironment>(s3_, 3600000);
  }

  static std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
  }
  // The host path of `key` in the test's bucket (home path empty).
  std::u16string Path(const std::string& key) const { return Wide("/" + bucket_ + "/" + key); }

  void Put(const std::string& key, const std::string& data) {
    RequestPutFromExternalBuffer put(*context_, data.data(), data.size(), bucket_ + "/" + key);
    ExecuteChecked(put, {});
  }
  void Delete(const std::string& key) {
    RequestDelete remove(*context_, bucket_ + "/" + key);
    ExecuteChecked(remove, {});
  }

  std::string bucket_;
  std::shared_ptr<ConnectionContext> context_;
  std::shared_ptr<S3::Environment> s3_;
  std::shared_ptr<RecordingEnvironment> environment_;
};

}  // namespace Network::Storage::Testing
