// The library as a host sees it: loaded with dlopen and driven only through
// include/qelfs.h, against the local S3 server, with an independent client
// looking at the bucket.
#include <dlfcn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/common/event.h"
#include "include/qelfs.h"
#include "network/storage/s3/client/s3_test_support.h"
#include "support/files.h"
#include "support/s3_peek.h"
#include "support/s3_server.h"

// The mount thread signs requests, so OpenSSL keeps an error state for it.
// The thread is parked in the library's pool when the process exits, after
// OpenSSL's own exit handler has stopped freeing per-thread states: that
// one state is reported at exit, however many mounts ran.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:CRYPTO_zalloc\n"; }

namespace {

constexpr uint32_t kAnswerTimeoutMs = 120000;

struct Answer {
  Common::Event answered{true, false};
  std::atomic<int> status{-1};
};

void HostCallback(void* context, int status) {
  auto* answer = static_cast<Answer*>(context);
  answer->status = status;
  answer->answered.Set();
}

int Await(Answer& answer) { return answer.answered.Wait(kAnswerTimeoutMs) ? answer.status.load() : -2; }

using MountFn = void (*)(const qelfs_params_t*, qelfs_mount_t*, qelfs_callback_t, void*);
using UmountFn = void (*)(const qelfs_mount_t*, qelfs_callback_t, void*);

// A port nothing listens on: bound, then closed.
int ClosedPort() {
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
  // element's contents when given, `root` the root element's name.
  std::string Settings(const std::string& endpoint = "", const std::string& root = "S3Settings",
                       const std::string& name = "settings.xml") {
    std::string host = server_->Endpoint();
    std::string port = host.substr(host.rfind(':') + 1);
    host = host.substr(0, host.rfind(':'));
    std::string endpointXml = !endpoint.empty() ? endpoint
                                                : "<Server>" + host + "</Server><Port>" + port + "</Port><Account>" +
                                                      server_->AccessKey() + "</Account><AccessKey>" +
                                                      server_->SecretKey() + "</AccessKey><Region>" +
                                                      server_->Region() + "</Region>";
    std::string path = scratch_ / name;
    Testing::WriteWhole(path, "<" + root + "><Flavour>amz-v4-h</Flavour><Endpoint>" + endpointXml +
                                  "</Endpoint><UserSettings><HomePath>/" + bucket_ +
                                  "/home</HomePath><ChunkStoragePath>/" + bucket_ +
                                  "-chunks/sets</ChunkStoragePath></UserSettings><ClientSettings><FileChunkSize>65536"
                                  "</FileChunkSize></ClientSettings><LockStorageDirectory>" +
                                  (scratch_ / "locks") + "</LockStorageDirectory></" + root + ">");
    return path;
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
    Answer answer;
    op(record.handle, args..., HostCallback, &answer);
    return Await(answer);
  }

  static inline Testing::S3Server* server_ = nullptr;
  static inline Testing::S3Peek* peek_ = nullptr;
  static inline void* library_ = nullptr;
  MountFn mount_ = nullptr;
  UmountFn umount_ = nullptr;
  Testing::ScratchDir scratch_;
  std::string bucket_;
};

TEST_F(QelfsS3Test, TheMainRoadFromMountToUnmount) {
  qelfs_mount_t m{};
  int mounted = Mount(Settings(), &m);
  if (mounted == QELFS_E_NOT_SUPPORTED) GTEST_SKIP() << "the S3 client hands out no root directory yet";
  ASSERT_EQ(mounted, 0);
  ASSERT_NE(m.handle, nullptr);
  EXPECT_EQ(m.ops_size, 184u);
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
  size_t journals = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_ / "locks"))
    journals += entry.path().extension() == ".lockstorage";
  EXPECT_EQ(journals, 1u);
  const qelfs_ops_t& ops = *m.ops;

  ASSERT_EQ(Call(m, ops.mkdir, "d"), 0);
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "d/f", QELFS_O_RDWR | QELFS_O_CREATE, &fh), 0);
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 256);
  qelfs_append_status_t appended{};
  ASSERT_EQ(Call(m, ops.append, fh, static_cast<const void*>(data.data()), uint64_t{data.size()}, uint8_t{0},
                 &appended),
            0);
  EXPECT_EQ(appended.written, data.size());
  qelfs_stat_t st{};
  ASSERT_EQ(Call(m, ops.fstat, fh, &st), 0);
  EXPECT_EQ(st.size, data.size()) << "the open file's own size";
  ASSERT_EQ(Call(m, ops.sync, fh), 0);
  std::string back(data.size(), '\0');
  uint64_t done = 0;
  ASSERT_EQ(Call(m, ops.read, fh, static_cast<void*>(back.data()), uint64_t{back.size()}, uint64_t{0}, &done), 0);
  EXPECT_EQ(done, data.size());
  EXPECT_TRUE(back == data) << "read back byte for byte";
  EXPECT_EQ(Call(m, ops.write, fh, static_cast<const void*>("x"), uint64_t{1}, uint64_t{0}, &done), 0x40003);
  EXPECT_EQ(Call(m, ops.lock, fh, uint32_t{QELFS_LOCK_EXCLUSIVE}), QELFS_E_NOT_SUPPORTED);
  EXPECT_EQ(Call(m, ops.truncate, fh, uint64_t{0}), QELFS_E_NOT_SUPPORTED);
  uint64_t value = 1;
  EXPECT_EQ(Call(m, ops.pad, fh, &value), QELFS_E_NOT_SUPPORTED);
  EXPECT_EQ(Call(m, ops.rename, "d/f", "d/g"), QELFS_E_FILE_OPEN);
  EXPECT_EQ(Unmount(&m), QELFS_E_HANDLES_OPEN);
  ASSERT_EQ(Call(m, ops.close, fh), 0);

  ASSERT_EQ(Call(m, ops.stat, "d/f", &st), 0);
  EXPECT_EQ(st.size, data.size());
  EXPECT_EQ(st.blksize, 4096u);

  uint64_t dh = 0;
  ASSERT_EQ(Call(m, ops.opendir, "d", &dh), 0);
  std::vector<unsigned char> buffer(QELFS_READDIR_MIN_BUFFER);
  qelfs_readdir_status_t listing{buffer.data(), buffer.size()};
  ASSERT_EQ(Call(m, ops.readdir, dh, &listing), 0);
  ASSERT_EQ(listing.size, 12u + 1 + 10);
  EXPECT_EQ(buffer[10], QELFS_DT_REG);
  EXPECT_STREQ(reinterpret_cast<const char*>(&buffer[11]), "f");
  EXPECT_EQ(buffer[21] | buffer[22] << 8, 0) << "the end record";
  ASSERT_EQ(Call(m, ops.closedir, dh), 0);

  ASSERT_EQ(Call(m, ops.rename, "d/f", "d/g"), 0);
  ASSERT_EQ(Call(m, ops.open, "d/h", QELFS_O_WRITE | QELFS_O_CREATE, &fh), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  EXPECT_EQ(Call(m, ops.rename_safe, "d/h", "d/g"), QELFS_E_EXISTS);
  EXPECT_EQ(Call(m, ops.stat, "d/g", &st), 0);
  EXPECT_EQ(st.size, data.size()) << "rename_safe left the destination alone";

  std::vector<std::string> chunksBefore = peek_->ListObjects(bucket_ + "-chunks");
  ASSERT_GT(chunksBefore.size(), 1u);
  ASSERT_EQ(Call(m, ops.unlink, "d/g"), 0);
  ASSERT_EQ(Call(m, ops.unlink, "d/h"), 0);
  EXPECT_EQ(peek_->ListObjects(bucket_ + "-chunks"), std::vector<std::string>{"sets/"}) << "the chunks are gone";
  ASSERT_EQ(Call(m, ops.rmdir, "d"), 0);
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
  EXPECT_EQ(Call(m, ops.clone, "a", "b"), QELFS_E_NOT_SUPPORTED);
  EXPECT_EQ(Unmount(&m), 0);
}

// Appends still in the handles' buffers are part of what a swap exchanges,
// and neither handle later writes its old state over the copy.
TEST_F(QelfsS3Test, SwapOfFilesWithUnflushedAppends) {
  qelfs_mount_t m{};
  int mounted = Mount(Settings(), &m);
  if (mounted == QELFS_E_NOT_SUPPORTED) GTEST_SKIP() << "the S3 client hands out no root directory yet";
  ASSERT_EQ(mounted, 0);
  const qelfs_ops_t& ops = *m.ops;
  uint64_t source = 0;
  uint64_t target = 0;
  ASSERT_EQ(Call(m, ops.open, "src", QELFS_O_RDWR | QELFS_O_CREATE, &source), 0);
  ASSERT_EQ(Call(m, ops.open, "dst", QELFS_O_RDWR | QELFS_O_CREATE, &target), 0);
  const std::string sourceBytes(70000, 's');
  const std::string targetBytes(90000, 't');
  qelfs_append_status_t appended{};
  ASSERT_EQ(Call(m, ops.append, source, static_cast<const void*>(sourceBytes.data()), uint64_t{sourceBytes.size()},
                 uint8_t{0}, &appended),
            0);
  ASSERT_EQ(Call(m, ops.append, target, static_cast<const void*>(targetBytes.data()), uint64_t{targetBytes.size()},
                 uint8_t{0}, &appended),
            0);
  ASSERT_EQ(Call(m, ops.swap, source, target), 0);
  ASSERT_EQ(Call(m, ops.close, source), 0);
  ASSERT_EQ(Call(m, ops.close, target), 0);
  qelfs_stat_t st{};
  ASSERT_EQ(Call(m, ops.stat, "dst", &st), 0);
  EXPECT_EQ(st.size, sourceBytes.size());
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "dst", QELFS_O_READ, &fh), 0);
  std::string back(sourceBytes.size() + 10, '\0');
  uint64_t done = 0;
  ASSERT_EQ(Call(m, ops.read, fh, static_cast<void*>(back.data()), uint64_t{back.size()}, uint64_t{0}, &done), 0);
  back.resize(done);
  EXPECT_TRUE(back == sourceBytes) << "the destination holds exactly the source's bytes";
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  ASSERT_EQ(Call(m, ops.stat, "src", &st), 0);
  EXPECT_EQ(st.size, sourceBytes.size()) << "the source is unchanged";
  ASSERT_EQ(Call(m, ops.unlink, "src"), 0);
  ASSERT_EQ(Call(m, ops.unlink, "dst"), 0);
  EXPECT_EQ(Unmount(&m), 0);
}

// Reading through the handles while files grow, and giving up a stream of
// read-ahead transfers.
class QelfsS3ReadTest : public QelfsS3Test {
 protected:
  // Settings() with `client` in place of its client limits.
  std::string SettingsWith(const std::string& client, const std::string& name) {
    const std::string path = Settings("", "S3Settings", name);
    std::string text = Testing::ReadWhole(path);
    const std::string limits = "<FileChunkSize>65536</FileChunkSize>";
    text.replace(text.find(limits), limits.size(), client);
    Testing::WriteWhole(path, text);
    return path;
  }

  static std::string Bytes(size_t length, uint32_t seed) {
    std::string data(length, '\0');
    uint32_t x = seed;
    for (char& c : data) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 23);
    }
    return data;
  }

  // Every byte of the open file from offset 0, through `read` in pieces
  // until one returns 0 bytes; "!<status>" when one fails.
  std::string ReadToEnd(const qelfs_mount_t& m, uint64_t fh, uint64_t piece) {
    std::string back;
    std::string buffer(piece, '\0');
    for (;;) {
      uint64_t done = 0;
      const int status = Call(m, m.ops->read, fh, static_cast<void*>(buffer.data()), piece,
                              uint64_t{back.size()}, &done);
      if (status != 0) return "!" + std::to_string(status);
      if (done == 0) return back;
      back.append(buffer, 0, done);
    }
  }
};

// Written with `write` and read back before any sync: the chunks already
// stored past the recorded size and the bytes still in the buffer both
// read back, for sizes ending inside the buffer and on a chunk edge, and
// while uploads are in flight.
TEST_F(QelfsS3ReadTest, EveryWrittenByteReadsBackBeforeSync) {
  struct Case {
    const char* chunkSize;
    uint32_t parallelWrites;
    std::vector<size_t> sizes;
  } cases[] = {
      {"65536", 1, {1000000, 16 * 65536}},
      {"65536", 4, {1000000, 16 * 65536}},
      {"0", 1, {(9u << 20) + 1, 12u << 20}},
      {"0", 4, {(9u << 20) + 1, 12u << 20}},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.chunkSize) + "-" + std::to_string(c.parallelWrites);
    SCOPED_TRACE(name);
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(SettingsWith(std::string("<FileChunkSize>") + c.chunkSize +
                                     "</FileChunkSize><MaxParallelWrites>" +
                                     std::to_string(c.parallelWrites) + "</MaxParallelWrites>",
                                 name + ".xml"),
                    &m),
              0);
    const qelfs_ops_t& ops = *m.ops;
    for (size_t size : c.sizes) {
      const std::string path = name + "-" + std::to_string(size);
      const std::string data = Bytes(size, static_cast<uint32_t>(size));
      uint64_t fh = 0;
      ASSERT_EQ(Call(m, ops.open, path.c_str(), QELFS_O_RDWR | QELFS_O_CREATE, &fh), 0);
      for (size_t at = 0; at < size;) {
        const uint64_t piece = std::min<size_t>(1000003, size - at);
        uint64_t done = 0;
        ASSERT_EQ(Call(m, ops.write, fh, static_cast<const void*>(data.data() + at), piece,
                       uint64_t{at}, &done),
                  0);
        ASSERT_EQ(done, piece);
        at += piece;
      }
      qelfs_stat_t st{};
      ASSERT_EQ(Call(m, ops.fstat, fh, &st), 0);
      EXPECT_EQ(st.size, size);
      const std::string back = ReadToEnd(m, fh, (1u << 20) - 1);
      EXPECT_EQ(back.size(), size) << path;
      EXPECT_TRUE(back == data) << path << ": read back byte for byte";
      ASSERT_EQ(Call(m, ops.close, fh), 0);
    }
    EXPECT_EQ(Unmount(&m), 0);
  }
}

// A read-ahead transfer longer than what waits for its reader (a 32 MiB
// chunk of a 40 MiB file) is left behind by a read elsewhere: giving the
// file up and unmounting still return, and the storage workers still serve
// another file in between.
TEST_F(QelfsS3ReadTest, AnAbandonedReadAheadHoldsUpNeitherCloseNorUnmount) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(SettingsWith("<FileChunkSize>33554432</FileChunkSize>", "big.xml"), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  // Heads of another client, with all their bytes in the head.
  const std::string big = Bytes(40u << 20, 40), other = Bytes(5u << 20, 5);
  for (const auto& [key, data] : {std::pair{"big", &big}, std::pair{"other", &other}}) {
    const std::string file = scratch_ / key;
    Testing::WriteWhole(file, *data);
    const std::string size = std::to_string(data->size());
    EXPECT_EQ(Testing::S3Independent::Call(
                  peek_->Target(), {"put", bucket_, std::string("home/") + key, file,
                                    "vorlanechunksize=33554432", "vorlanesize=" + size,
                                    "vorlanephysicalsize=" + size})
                  .status,
              0);
  }
  auto closeOrExit = [&](uint64_t fh) {
    const int status = Call(m, ops.close, fh);
    if (status == -2) {
      ADD_FAILURE() << "close did not return";
      fflush(nullptr);
      _exit(1);  // the stuck worker would keep the test from ending
    }
    EXPECT_EQ(status, 0);
  };

  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "big", QELFS_O_READ, &fh), 0);
  std::string back(4u << 20, '\0');
  for (uint64_t offset : {uint64_t{0}, uint64_t{20} << 20}) {
    uint64_t done = 0;
    ASSERT_EQ(Call(m, ops.read, fh, static_cast<void*>(back.data()), uint64_t{back.size()}, offset,
                   &done),
              0);
    ASSERT_EQ(done, back.size());
    EXPECT_TRUE(back == big.substr(offset, back.size())) << offset;
  }
  closeOrExit(fh);

  ASSERT_EQ(Call(m, ops.open, "other", QELFS_O_READ, &fh), 0);
  EXPECT_TRUE(ReadToEnd(m, fh, 4u << 20) == other);
  closeOrExit(fh);
  EXPECT_EQ(Unmount(&m), 0);
}

TEST_F(QelfsS3Test, FailedMountsLeaveTheRecordAlone) {
  const std::string host = server_->Endpoint().substr(0, server_->Endpoint().rfind(':'));
  auto endpoint = [&](const std::string& port, const std::string& secret) {
    return "<Server>" + host + "</Server><Port>" + port + "</Port><Account>" + server_->AccessKey() +
           "</Account><AccessKey>" + secret + "</AccessKey><Region>" + server_->Region() + "</Region>";
  };
  const std::string port = server_->Endpoint().substr(server_->Endpoint().rfind(':') + 1);
  struct Case {
    const char* name;
    std::string settings;
    int status;
  } cases[] = {
      {"missing settings file", scratch_ / "absent.xml", QELFS_E_NOT_FOUND},
      {"wrong secret", Settings(endpoint(port, "wrong"), "S3Settings", "secret.xml"), 0x2800193},
      {"closed port", Settings(endpoint(std::to_string(ClosedPort()), server_->SecretKey()), "S3Settings", "port.xml"), 0x2260007},
      {"wrong root element", Settings("", "Settings", "root.xml"), 0x3b0001},
  };
  for (Case& c : cases) {
    qelfs_mount_t m{reinterpret_cast<void*>(0x5a5a), nullptr, 9};
    EXPECT_EQ(Mount(c.settings, &m), c.status) << c.name;
    EXPECT_EQ(m.handle, reinterpret_cast<void*>(0x5a5a)) << c.name;
    EXPECT_EQ(m.ops, nullptr) << c.name;
    EXPECT_EQ(m.ops_size, 9u) << c.name;
  }
}

}  // namespace
