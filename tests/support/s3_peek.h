// What the local S3 server holds, as botocore's own S3 client sees it
// (support/s3_independent.h): an independent reader for results the library
// wrote.
//
//   Testing::S3Peek peek(server);  // before the test starts threads
//   std::map<std::string, std::string> headers = peek.HeadObject("bucket", "key");
//   EXPECT_EQ(headers["x-amz-meta-vorlanesize"], "42");
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/s3_independent.h"
#include "support/s3_server.h"

namespace Testing {

class S3Peek {
 public:
  explicit S3Peek(const S3Server& server) : target_(S3Independent::Of(server)) {}

  const S3Independent::Target& Target() const { return target_; }

  // Response header names in lower case; empty when the object is missing.
  std::map<std::string, std::string> HeadObject(const std::string& bucket,
                                                const std::string& key) const {
    std::map<std::string, std::string> headers;
    for (const std::string& line : Run({"head-object", bucket, key})) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) headers[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return headers;
  }

  std::vector<std::string> ListBuckets() const { return Run({"list-buckets"}); }
  std::vector<std::string> ListObjects(const std::string& bucket) const {
    return Run({"list-objects", bucket});
  }

 private:
  // The lines printed; none when the server refused.
  std::vector<std::string> Run(const std::vector<std::string>& command) const {
    std::istringstream output(S3Independent::Call(target_, command).output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
  }

  S3Independent::Target target_;
};

// A suite over one local S3 server for the whole test program, with the
// independent client looking on; tests skip where there is no server.
class S3PeekTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new S3Server();
    if (server_->Available()) peek_ = new S3Peek(*server_);
  }
  static void TearDownTestSuite() {
    delete peek_;
    delete server_;
    peek_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Available()) GTEST_SKIP() << "no S3 server: " << server_->Why();
  }

  static inline S3Server* server_ = nullptr;
  static inline S3Peek* peek_ = nullptr;
};

}  // namespace Testing
