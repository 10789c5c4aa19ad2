// Test support for the S3 dialect against the local S3 server: a recording
// proxy in front of it, the independent client (botocore) that checks what
// was stored, and random bucket names.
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

// tests/network/storage/s3/client/independent_client.py: botocore with its
// own signer against the server.
class IndependentClient {
 public:
  explicit IndependentClient(const ::Testing::S3Server& server) : server_(server) {}

  // The command's standard output; a failing command fails the test.
  std::string Run(const std::vector<std::string>& arguments) const {
    std::string command = "/usr/bin/python3 '" QEL_TEST_SOURCE_DIR
                          "/tests/network/storage/s3/client/independent_client.py'";
    for (const std::string& argument :
         {server_.Endpoint(), server_.AccessKey(), server_.SecretKey(), server_.Region()})
      command += " " + Quote(argument);
    for (const std::string& argument : arguments) command += " " + Quote(argument);
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    int status = pipe ? pclose(pipe) : -1;
    EXPECT_EQ(status, 0) << command;
    return out;
  }

  std::vector<std::string> List(const std::string& bucket, const std::string& prefix = "") const {
    std::vector<std::string> keys;
    std::istringstream lines(Run({"list", bucket, prefix}));
    for (std::string line; std::getline(lines, line);) keys.push_back(line);
    return keys;
  }
  // "missing", or "size=<n>" and the metadata, one a line.
  std::string Head(const std::string& bucket, const std::string& key) const {
    return Run({"head", bucket, key});
  }
  std::string Get(const std::string& bucket, const std::string& key) const {
    return Run({"get", bucket, key});
  }

 private:
  // Arguments come from the tests themselves; quoting keeps blanks.
  static std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  const ::Testing::S3Server& server_;
};

}  // namespace Network::Storage::S3::Testing
