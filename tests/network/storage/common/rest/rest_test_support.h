// Test fixtures for requests: the scripted REST server as a child process on
// a free port of 127.0.0.1 (stopped by its PID), an account logic that signs
// nothing but counts its calls, and a connection context over both.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/network/curl_client/connection_settings.h"
#include "core/network/curl_client/curl_client.h"
#include "core/network/storage/common/client_settings.h"
#include "core/network/storage/common/connection_context.h"
#include "core/network/storage/common/rest/account_logic.h"
#include "core/network/storage/s3/client/s3_traits.h"

extern char** environ;

namespace Network::Storage::Testing {

class ScriptedRestServer {
 public:
  ScriptedRestServer() {
    std::string script = std::string(QEL_TEST_SOURCE_DIR) +
                         "/tests/network/storage/common/rest/scripted_rest_server.py";
    std::vector<char*> argv = {const_cast<char*>("python3"), script.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) ADD_FAILURE() << "pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start the scripted server";
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* stream = fdopen(out[0], "r");
    if (stream && fscanf(stream, "%d", &port_) != 1) ADD_FAILURE() << "the scripted server gave no port";
    if (stream) fclose(stream);
  }

  ~ScriptedRestServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  ScriptedRestServer(const ScriptedRestServer&) = delete;
  ScriptedRestServer& operator=(const ScriptedRestServer&) = delete;

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Paths are taken as they are; Sign only counts.
class CountingAccountLogic : public AccountLogic {
 public:
  std::string GetResourcePath(const std::string& resource) const override { return resource; }
  void Sign(Request&, const std::string& host) const override {
    ++signs;
    signedHost = host;
  }
  std::string GetRegion() const override { return "test-region"; }

  mutable int signs = 0;
  mutable std::string signedHost;
};

inline std::shared_ptr<ConnectionContext> MakeContext(const std::string& host,
                                                      std::shared_ptr<AccountLogic> logic) {
  Network::Http::ConnectionSettings connection;
  connection.host = host;
  return std::make_shared<ConnectionContext>(
      std::move(logic), nullptr, ClientSettings(), u"", false, nullptr,
      Network::Http::Curl::CreateHttpClient(connection, nullptr),
      std::make_shared<S3::Traits>("x-amz-", "x-amz-meta-"));
}

}  // namespace Network::Storage::Testing
