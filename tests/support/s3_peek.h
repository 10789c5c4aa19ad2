// What the local S3 server holds, as botocore's own S3 client sees it
// (support/s3_peek.py): an independent reader for results the library wrote.
//
//   Testing::S3Peek peek(server);  // before the test starts threads
//   std::map<std::string, std::string> headers = peek.HeadObject("bucket", "key");
//   EXPECT_EQ(headers["x-amz-meta-vorlanesize"], "42");
#pragma once

#include <stdlib.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/s3_server.h"

namespace Testing {

class S3Peek {
 public:
  // Hands the server's endpoint and credentials to the script through the
  // environment, so that they never appear on a command line. Changes the
  // process environment: construct it while no other thread runs.
  explicit S3Peek(const S3Server& server) {
    setenv("QEL_PEEK_ENDPOINT", server.Endpoint().c_str(), 1);
    setenv("QEL_PEEK_REGION", server.Region().c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", server.AccessKey().c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", server.SecretKey().c_str(), 1);
  }

  // Response header names in lower case; empty when the object is missing.
  std::map<std::string, std::string> HeadObject(const std::string& bucket,
                                                const std::string& key) const {
    std::map<std::string, std::string> headers;
    for (const std::string& line : Run("head-object " + Quote(bucket) + " " + Quote(key))) {
      const size_t tab = line.find('\t');
      if (tab != std::string::npos) headers[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return headers;
  }

  std::vector<std::string> ListBuckets() const { return Run("list-buckets"); }
  std::vector<std::string> ListObjects(const std::string& bucket) const {
    return Run("list-objects " + Quote(bucket));
  }

 private:
  // Test names only: no quote inside.
  static std::string Quote(const std::string& text) { return "'" + text + "'"; }

  static std::vector<std::string> Run(const std::string& arguments) {
    std::istringstream output(CommandOutput("/usr/bin/python3 '" QEL_TEST_SOURCE_DIR
                                            "/tests/support/s3_peek.py' " + arguments));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
  }
};

}  // namespace Testing
