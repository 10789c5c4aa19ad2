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
  // `mode`: "pass", "delete-error", "delete-405", "put-limit", "refuse-one",
  // "refuse-from", "refuse-set", "refuse-set-404-head", "hold-deletes",
  // "copy-without-etag", "answer:<request>:<status>:<code>[:forwarded]", or
  // one of the listing modes "list-no-next-marker", "list-repeat-first" and
  // "list-hide-entries" (see the script).
  RecordingProxy(const ::Testing::S3Server& server, const std::string& mode = "pass")
      : log_(MakeLogPath()),
        process_("tests/network/storage/s3/client/recording_proxy.py",
                 {server.Endpoint(), log_, mode}) {}
  ~RecordingProxy() {
    unlink(log_.c_str());
    unlink((log_ + ".limit").c_str());
    unlink((log_ + ".ranges").c_str());
  }

  // In "put-limit" mode: from now on the first `puts` PUTs pass and every
  // later one is refused with 403; a negative number lets all pass again.
  void LimitPuts(int puts) { SetLimit(puts); }
  // In "refuse-one" mode: the `k`-th request from now on (1 for the next)
  // is refused with 403 and every other passes; in "refuse-from" mode that
  // one and every later one. A negative number refuses none.
  void RefuseRequest(int k) { SetLimit(k); }
  // In the "refuse-set" modes: the requests numbered in `numbers` from now
  // on (1 for the next) are refused; an empty set refuses none.
  void RefuseRequests(const std::vector<int>& numbers) {
    std::string text;
    for (int number : numbers) text += (text.empty() ? "" : ",") + std::to_string(number);
    std::ofstream(log_ + ".limit", std::ios::trunc) << (text.empty() ? "" : text + " " + std::to_string(++limits_));
  }
  // How many requests the proxy has refused so far.
  size_t Refused() const {
    size_t refused = 0;
    for (const std::string& line : Lines()) refused += WasRefused(line);
    return refused;
  }
  // Whether the log line `line` is of a request the proxy refused.
  static bool WasRefused(const std::string& line) {
    return line.size() >= 8 && line.compare(line.size() - 8, 8, " refused") == 0;
  }

  std::string Host() const { return process_.Host(); }

  // In "ranges" mode: from now on ranged GETs are answered as `kind` says
  // ("whole", "shifted", "relabelled"; see the script); any other text
  // lets the server's answers pass again.
  void AnswerRanges(const std::string& kind) { std::ofstream(log_ + ".ranges", std::ios::trunc) << kind; }
  // How many answers the proxy has changed so far.
  size_t Changed() const {
    size_t changed = 0;
    for (const std::string& line : Lines()) changed += line.ends_with(" changed");
    return changed;
  }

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

  void SetLimit(int number) {
    std::ofstream(log_ + ".limit", std::ios::trunc)
        << (number < 0 ? "" : std::to_string(number) + " " + std::to_string(++limits_));
  }

  std::string log_;
  int limits_ = 0;  // tells one limit from the next
  ::Testing::ScriptedServerProcess process_;
};

// botocore's own client writes and reads objects (support/s3_independent.h)
// on the server of `peek`, which reads headers and listings.
class IndependentClient {
 public:
  explicit IndependentClient(const ::Testing::S3Peek& peek) : target_(peek.Target()) {}

  // Stores `text` with user metadata given as "name=value".
  void Put(const std::string& bucket, const std::string& key, const std::string& text,
           const std::vector<std::string>& metadata = {}) const {
    std::vector<std::string> command{"put-object", bucket, key, text};
    command.insert(command.end(), metadata.begin(), metadata.end());
    std::string arguments;
    for (const std::string& field : command) arguments += (arguments.empty() ? "" : " ") + field;
    EXPECT_EQ(::Testing::S3Independent::Call(target_, command).status, 0) << arguments;
  }
  // The object's bytes; empty when the server refused.
  std::string Get(const std::string& bucket, const std::string& key) const {
    return ::Testing::S3Independent::Call(target_, {"get-object", bucket, key}).output;
  }

 private:
  ::Testing::S3Independent::Target target_;
};

// The local S3 server for the whole program, with botocore looking on
// (peek_); a test skips when there is no server. `Base` is
// ::testing::Test or a ::testing::TestWithParam.
template <typename Base = ::testing::Test>
class S3ServerFixture : public Base {
 protected:
  static void SetUpTestSuite() {
    server_ = new ::Testing::S3Server();
    peek_ = new ::Testing::S3Peek(*server_);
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

  static inline ::Testing::S3Server* server_ = nullptr;
  static inline ::Testing::S3Peek* peek_ = nullptr;
};

}  // namespace Network::Storage::S3::Testing
