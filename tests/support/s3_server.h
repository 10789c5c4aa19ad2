// The local S3 server of scripts/s3-server.sh for a test program: the one
// running in the scratch folder named by QEL_S3_SCRATCH, or else one started
// in a fresh scratch folder and stopped with it. Without Swift there is none,
// and tests should skip, giving Why().
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace Testing {

class S3Server {
 public:
  S3Server() {
    std::string scratch;
    if (const char* given = std::getenv("QEL_S3_SCRATCH"); given && *given) {
      scratch = given;
    } else if (access("/usr/bin/swift-proxy-server", X_OK) != 0) {
      why_ = "Swift is not installed (scripts/install-deps.sh)";
      return;
    } else {
      char pattern[] = "/tmp/qel-s3-server.XXXXXX";
      if (!mkdtemp(pattern)) {
        why_ = "no scratch folder";
        return;
      }
      ownScratch_ = scratch = pattern;
      if (Script("start", scratch) != 0) {
        why_ = "the server did not start";
        return;
      }
    }
    endpoint_ = ReadLine(scratch + "/endpoint");
    accessKey_ = ReadLine(scratch + "/access_key");
    secretKey_ = ReadLine(scratch + "/secret_key");
    region_ = ReadLine(scratch + "/region");
    if (endpoint_.empty()) why_ = "no endpoint in " + scratch;
  }

  ~S3Server() { Stop(); }

  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  bool Available() const { return !endpoint_.empty(); }
  const std::string& Endpoint() const { return endpoint_; }
  const std::string& AccessKey() const { return accessKey_; }
  const std::string& SecretKey() const { return secretKey_; }
  const std::string& Region() const { return region_; }
  const std::string& Why() const { return why_; }

  // Stops a server this object started, before it goes away (for one that
  // lives until the process exits).
  void Stop() {
    if (ownScratch_.empty()) return;
    Script("stop", ownScratch_);
    std::system(("rm -rf '" + ownScratch_ + "'").c_str());
    ownScratch_.clear();
  }

 private:
  static std::string ReadLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
  }

  // Only for a scratch folder made by mkdtemp above: no quote in it. A
  // server started here is stopped when this process ends, even by a crash.
  static int Script(const char* verb, const std::string& scratch) {
    std::string command = "bash '" QEL_TEST_SOURCE_DIR "/scripts/s3-server.sh' " + std::string(verb) +
                          " '" + scratch + "'";
    if (std::string(verb) == "start") command += " " + std::to_string(getpid());
    command += " >/dev/null";
    return std::system(command.c_str());
  }

  std::string ownScratch_;
  std::string endpoint_, accessKey_, secretKey_, region_, why_;
};

}  // namespace Testing
