// Test fixtures: the scripted HTTP server as a child process on a free port
// of 127.0.0.1 (stopped by its PID), a TLS certificate for 127.0.0.1 made
// with the openssl command line, and a request that records what the client
// reports into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/network/curl_client/http_request.h"
#include "core/network/storage/common/rest/response_receiver.h"
#include "support/files.h"
#include "support/scripted_server.h"

namespace Network::Http::Testing {

// The scripted HTTP server: plain HTTP, or TLS with the given certificate
// and key files.
class ScriptedServer : public ::Testing::ScriptedServerProcess {
 public:
  explicit ScriptedServer(const std::string& cert = "", const std::string& key = "")
      : ScriptedServerProcess("tests/network/curl_client/scripted_http_server.py",
                              cert.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"--cert", cert, "--key", key}) {}
};

// A port on 127.0.0.1 that nobody listens on while this object lives: it
// stays bound without listening, so no other process can take it and every
// connection to it is refused.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot bind a port";
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) close(fd_);
  }

  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A self-signed certificate for IP 127.0.0.1 in a fresh directory.
class Certificate {
 public:
  Certificate() {
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                          Key() + " -out " + Cert() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  const std::string& Directory() const { return directory_.path(); }
  std::string Cert() const { return directory_ / "cert.pem"; }
  std::string Key() const { return directory_ / "key.pem"; }

 private:
  ::Testing::ScratchDir directory_;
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
