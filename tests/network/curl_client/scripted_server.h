// Test fixtures: the scripted HTTP server as a child process on a free port
// of 127.0.0.1 (stopped by its PID), a TLS certificate for 127.0.0.1 made
// with the openssl command line, and a request that records what the client
// reports into it.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/network/curl_client/http_request.h"
#include "core/network/storage/common/rest/response_receiver.h"

extern char** environ;

namespace Network::Http::Testing {

class ScriptedServer {
 public:
  // Plain HTTP, or TLS with the given certificate and key files.
  explicit ScriptedServer(const std::string& cert = "", const std::string& key = "") {
    std::string script = std::string(QEL_TEST_SOURCE_DIR) + "/tests/network/curl_client/scripted_http_server.py";
    std::vector<std::string> arguments = {"python3", script};
    if (!cert.empty()) arguments.insert(arguments.end(), {"--cert", cert, "--key", key});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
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

  ~ScriptedServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 that nobody listens on.
inline int UnusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A self-signed certificate for IP 127.0.0.1 in a fresh directory.
class Certificate {
 public:
  Certificate() {
    char pattern[] = "/tmp/qel_tls_XXXXXX";
    directory_ = mkdtemp(pattern);
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                          Key() + " -out " + Cert() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  ~Certificate() { std::system(("rm -rf " + directory_).c_str()); }

  const std::string& Directory() const { return directory_; }
  std::string Cert() const { return directory_ + "/cert.pem"; }
  std::string Key() const { return directory_ + "/key.pem"; }

 private:
  std::string directory_;
};

// Records what the client reports; the body goes to `receiver`.
class RecordingRequest : public Request {
 public:
  explicit RecordingRequest(std::string path,
                            std::shared_ptr<Network::Storage::ResponseReceiver> receiver =
                                std::make_shared<Network::Storage::ResponseToSelfBufferReceiver>())
      : path_(std::move(path)), receiver_(std::move(receiver)) {}

  const std::string& GetPath() const override { return path_; }
  const HeaderMap& GetHeaders() const override { return headers_; }
  void OnHeader(const std::string& name, const std::string& value) override {
    received.emplace_back(name, value);
  }
  OutputStream& GetResponseStream() override { return *receiver_; }
  void OnStatus(uint64_t status) override {
    statuses.push_back(status);
    receiver_->SetStatus(status);
  }

  void SetHeader(const std::string& name, const std::string& value) { headers_[name] = value; }
  std::string Body() const { return receiver_->GetBody(); }
  uint64_t Status() const { return statuses.empty() ? 0 : statuses.back(); }

  std::vector<std::pair<std::string, std::string>> received;
  std::vector<uint64_t> statuses;

 private:
  std::string path_;
  HeaderMap headers_;
  std::shared_ptr<Network::Storage::ResponseReceiver> receiver_;
};

class BufferBody : public InputStream {
 public:
  explicit BufferBody(std::string data) : data_(std::move(data)) {}
  uint64_t GetSize() override { return data_.size(); }
  size_t Read(void* buffer, size_t length, size_t& done) override {
    done = std::min(length, data_.size() - position_);
    data_.copy(static_cast<char*>(buffer), done, position_);
    position_ += done;
    return done;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

}  // namespace Network::Http::Testing
