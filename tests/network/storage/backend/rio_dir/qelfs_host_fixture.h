// The host test fixture: the library loaded with dlopen and driven only
// through include/qelfs.h, against the local S3 server, with an independent
// client looking at the bucket. Each test program that includes it is a
// host of its own.
#pragma once

#include <dlfcn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/event.h"
#include "include/qelfs.h"
#include "network/storage/s3/client/s3_test_support.h"
#include "support/files.h"
#include "support/s3_peek.h"
#include "support/s3_server.h"

namespace {

constexpr uint32_t kAnswerTimeoutMs = 120000;

struct Answer {
  Common::Event answered{true, false};
  std::atomic<int> status{-1};
};

inline void HostCallback(void* context, int status) {
  auto* answer = static_cast<Answer*>(context);
  answer->status = status;
  answer->answered.Set();
}

inline int Await(Answer& answer) { return answer.answered.Wait(kAnswerTimeoutMs) ? answer.status.load() : -2; }

// `size` bytes that differ with `seed` and along the way.
inline std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * (2 * seed + 1) + i / 253 + seed);
  return bytes;
}

// `bytes` as its runs of equal bytes, "A*100000 X*20000", for messages.
inline std::string Runs(const std::string& bytes) {
  std::string runs;
  int shown = 0;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = std::min(bytes.find_first_not_of(bytes[at], at), bytes.size());
    if (++shown > 8) return runs + " ...";
    runs += (runs.empty() ? "" : " ") + std::string(1, bytes[at]) + "*" + std::to_string(end - at);
    at = end;
  }
  return runs.empty() ? "(empty)" : runs;
}

// Runs each of `calls` on a thread of its own, all released at once.
inline void RunTogether(const std::vector<std::function<void()>>& calls) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const std::function<void()>& call : calls) {
    threads.emplace_back([&go, &call] {
      while (!go.load()) std::this_thread::yield();
      call();
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
}

using MountFn = void (*)(const qelfs_params_t*, qelfs_mount_t*, qelfs_callback_t, void*);
using UmountFn = void (*)(const qelfs_mount_t*, qelfs_callback_t, void*);

// A port nothing listens on: bound, then closed.
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class QelfsS3Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Testing::S3Server();
    peek_ = new Testing::S3Peek(*server_);
    library_ = dlopen(QEL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  }
  static void TearDownTestSuite() {
    delete peek_;
    delete server_;
  }

  void SetUp() override {
    if (!server_->Available()) GTEST_SKIP() << "no S3 server: " << server_->Why();
    ASSERT_NE(library_, nullptr) << dlerror();
    mount_ = reinterpret_cast<MountFn>(dlsym(library_, "qelfs_mount"));
    umount_ = reinterpret_cast<UmountFn>(dlsym(library_, "qelfs_umount"));
    ASSERT_TRUE(mount_ && umount_);
    bucket_ = Network::Storage::S3::Testing::RandomBucketName("qel-host-");
  }

  // A settings file for the local server; `endpoint` replaces the Endpoint
  // element's contents when given, `root` the root element's name, `client`
  // the ClientSettings element's contents.
  std::string Settings(const std::string& endpoint = "", const std::string& root = "S3Settings",
                       const std::string& name = "settings.xml",
                       const std::string& client = "<FileChunkSize>65536</FileChunkSize>") {
    const std::string endpointXml = !endpoint.empty() ? endpoint : EndpointXml(server_->Endpoint());
    std::string path = scratch_ / name;
    Testing::WriteWhole(path, "<" + root + "><Flavour>amz-v4-h</Flavour><Endpoint>" + endpointXml +
                                  "</Endpoint><UserSettings><HomePath>/" + bucket_ + home_ +
                                  "</HomePath><ChunkStoragePath>/" + bucket_ +
                                  "-chunks/sets</ChunkStoragePath></UserSettings><ClientSettings>" + client +
                                  "</ClientSettings><LockStorageDirectory>" +
                                  (scratch_ / "locks") + "</LockStorageDirectory></" + root + ">");
    return path;
  }

  // The Endpoint element's contents for the server at `hostAndPort`,
  // signing with `secret` (the server's own when empty).
  static std::string EndpointXml(const std::string& hostAndPort, const std::string& secret = "") {
    const size_t colon = hostAndPort.rfind(':');
    return "<Server>" + hostAndPort.substr(0, colon) + "</Server><Port>" + hostAndPort.substr(colon + 1) +
           "</Port><Account>" + server_->AccessKey() + "</Account><AccessKey>" +
           (secret.empty() ? server_->SecretKey() : secret) + "</AccessKey><Region>" + server_->Region() +
           "</Region>";
  }

  int Mount(const std::string& settings, qelfs_mount_t* record) {
    qelfs_params_t params{settings.c_str()};
    Answer answer;
    mount_(&params, record, HostCallback, &answer);
    return Await(answer);
  }
  int Unmount(const qelfs_mount_t* record) {
    Answer answer;
    umount_(record, HostCallback, &answer);
    return Await(answer);
  }
  template <typename Op, typename... Args>
  int Call(const qelfs_mount_t& record, Op op, Args... args) {
    return CallOn(record.handle, op, args...);
  }
  // Call with a mount handle of the host's choosing, which may name no mount.
  template <typename Op, typename... Args>
  int CallOn(void* handle, Op op, Args... args) {
    Answer answer;
    op(handle, args..., HostCallback, &answer);
    return Await(answer);
  }

  int Append(const qelfs_mount_t& record, uint64_t fh, const std::string& bytes) {
    qelfs_append_status_t appended{};
    int status = Call(record, record.ops->append, fh, static_cast<const void*>(bytes.data()),
                      uint64_t{bytes.size()}, uint8_t{0}, &appended);
    if (status == 0 && appended.written != bytes.size()) return -3;
    return status;
  }
  // The bytes from `offset` on, up to `size` of them, through `fh`.
  std::string ReadAt(const qelfs_mount_t& record, uint64_t fh, uint64_t offset, size_t size) {
    std::string bytes(size, '\0');
    uint64_t done = 0;
    if (Call(record, record.ops->read, fh, static_cast<void*>(bytes.data()), uint64_t{size}, offset, &done) != 0) {
      return "(read failed)";
    }
    bytes.resize(done);
    return bytes;
  }
  // Makes the file `path` hold exactly `bytes`, through a handle of its own.
  int WriteFile(const qelfs_mount_t& record, const char* path, const std::string& bytes) {
    uint64_t fh = 0;
    int status = Call(record, record.ops->open, path,
                      uint32_t{QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_TRUNCATE}, &fh);
    if (status != 0) return status;
    status = Append(record, fh, bytes);
    const int closed = Call(record, record.ops->close, fh);
    return status != 0 ? status : closed;
  }
  // The whole file, read through a handle of its own.
  std::string ReadFile(const qelfs_mount_t& record, const char* path) {
    uint64_t fh = 0;
    if (Call(record, record.ops->open, path, uint32_t{QELFS_O_READ | QELFS_O_NO_SHARE_LOCK}, &fh) != 0) {
      return "(open failed)";
    }
    qelfs_stat_t st{};
    std::string bytes = Call(record, record.ops->fstat, fh, &st) == 0 ? ReadAt(record, fh, 0, st.size + 1)
                                                                       : "(fstat failed)";
    if (Call(record, record.ops->close, fh) != 0) return "(close failed)";
    return bytes;
  }
  // "size <n>" or "status 0x<code>", for messages that show both.
  std::string StatOf(const qelfs_mount_t& m, const std::string& path) {
    qelfs_stat_t st{};
    const int status = Call(m, m.ops->stat, path.c_str(), &st);
    if (status != 0) return "status " + Hex(status);
    return "size " + std::to_string(st.size);
  }
  static std::string Hex(int status) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(status));
    return text;
  }
  static std::string Size(const std::string& bytes) { return "size " + std::to_string(bytes.size()); }
  static std::string Absent() { return "status " + Hex(QELFS_E_NOT_FOUND); }

  // The names a listing of `path` gives; `failure`, when given, takes the
  // status of the opendir or readdir that failed (0 when none did).
  std::set<std::string> List(const qelfs_mount_t& record, const char* path, int* failure = nullptr) {
    std::set<std::string> names;
    uint64_t dh = 0;
    int ignored = 0;
    int& status = failure ? *failure : ignored;
    if ((status = Call(record, record.ops->opendir, path, &dh)) != 0) return {"(opendir failed)"};
    std::vector<unsigned char> buffer(QELFS_READDIR_MIN_BUFFER);
    for (bool end = false; !end;) {
      qelfs_readdir_status_t listing{buffer.data(), buffer.size()};
      if ((status = Call(record, record.ops->readdir, dh, &listing)) != 0) {
        names.insert("(readdir failed)");
        break;
      }
      for (uint64_t at = 0; at + 10 <= listing.size;) {
        const uint16_t length = static_cast<uint16_t>(buffer[at + 8] | buffer[at + 9] << 8);
        if (length == 0) {
          end = true;
          break;
        }
        names.insert(reinterpret_cast<const char*>(&buffer[at + 11]));
        at += 11 + length;
      }
    }
    if (Call(record, record.ops->closedir, dh) != 0) names.insert("(closedir failed)");
    return names;
  }

  static inline Testing::S3Server* server_ = nullptr;
  static inline Testing::S3Peek* peek_ = nullptr;
  static inline void* library_ = nullptr;
  MountFn mount_ = nullptr;
  UmountFn umount_ = nullptr;
  Testing::ScratchDir scratch_;
  std::string home_ = "/home";  // the home path below the bucket
  std::string bucket_;
};

}  // namespace
