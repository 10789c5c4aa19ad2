// Test support for the S3 dialect against the local S3 server: a recording
// proxy in front of it, the independent client (botocore) that stores and
// reads objects beside support/s3_peek.h, and random bucket names.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/guid.h"
#include "support/files.h"
#include "support/s3_peek.h"
#include "support/s3_server.h"
#include "support/scripted_server.h"

namespace Network::Storage::S3::Testing {

// A fresh bucket name: prefix + 8 random lower-case hexadecimal digits.
inline std::string RandomBucketName(const std::string& prefix) {
  Common::Guid guid;
  EXPECT_TRUE(Common::MakeRandomGuid(guid, 0));
  std::string text = Common::GuidToString(guid).substr(0, 8);
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return prefix + text;
}

// tests/network/storage/s3/client/recording_proxy.py in front of `server`:
// every request forwarded, one line each in Lines().
class RecordingProxy {
 public:
  // `mode`: "pass", "delete-error" or "delete-405" (see the script).
  RecordingProxy(const ::Testing::S3Server& server, const std::string& mode = "pass")
      : log_(MakeLogPath()),
        process_("tests/network/storage/s3/client/recording_proxy.py",
                 {server.Endpoint(), log_, mode}) {}
  ~RecordingProxy() { unlink(log_.c_str()); }

  std::string Host() const { return process_.Host(); }

  // "<method> <target> <status> keys=<n>", in arrival order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // The lines whose method is `method`.
  std::vector<std::string> Lines(const std::string& method) const {
    std::vector<std::string> chosen;
    for (const std::string& line : Lines())
      if (line.rfind(method + " ", 0) == 0) chosen.push_back(line);
    return chosen;
  }

 private:
  static std::string MakeLogPath() {
    char pattern[] = "/tmp/qel-proxy-log.XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return pattern;
  }

  std::string log_;
  ::Testing::ScriptedServerProcess process_;
};

// tests/network/storage/s3/client/independent_client.py: botocore's own
// client writes and reads objects; support/s3_peek.h reads headers and
// listings. Takes the server from the environment that an S3Peek set up,
// so make one first.
class IndependentClient {
 public:
  explicit IndependentClient(const ::Testing::S3Peek&) {}

  // Stores `text` with user metadata given as "name=value".
  void Put(const std::string& bucket, const std::string& key, const std::string& text,
           const std::vector<std::string>& metadata = {}) const {
    std::string arguments = "put " + Quote(bucket) + " " + Quote(key) + " " + Quote(text);
    for (const std::string& pair : metadata) arguments += " " + Quote(pair);
    EXPECT_EQ(std::system(Command(arguments).c_str()), 0) << arguments;
  }
  std::string Get(const std::string& bucket, const std::string& key) const {
    return ::Testing::CommandOutput(Command("get " + Quote(bucket) + " " + Quote(key)));
  }

 private:
  // Texts of the tests themselves: no quote inside.
  static std::string Quote(const std::string& text) { return "'" + text + "'"; }

  static std::string Command(const std::string& arguments) {
    return "/usr/bin/python3 '" QEL_TEST_SOURCE_DIR
           "/tests/network/storage/s3/client/independent_client.py' " + arguments;
  }
};

}  // namespace Network::Storage::S3::Testing
