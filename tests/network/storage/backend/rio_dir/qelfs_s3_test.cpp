// The library as a host sees it: loaded with dlopen and driven only through
// include/qelfs.h, against the local S3 server, with an independent client
// looking at the bucket.
#include <dlfcn.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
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

// Each namespace operation answers for what is there: a folder that is
// missing, a file where a folder is asked for, a folder where a file is, and
// a folder that exists only because keys share its prefix, as other S3
// tools write buckets. A refusal leaves the bucket as it was.
TEST_F(QelfsS3Test, NamespaceAnswersMatchWhatTheBucketHolds) {
  qelfs_mount_t m{};
  int mounted = Mount(Settings(), &m);
  if (mounted == QELFS_E_NOT_SUPPORTED) GTEST_SKIP() << "the S3 client hands out no root directory yet";
  ASSERT_EQ(mounted, 0);
  const qelfs_ops_t& ops = *m.ops;
  // d/f is a file, e an empty folder, p a folder that only the keys under
  // it make (no marker "home/p/").
  ASSERT_EQ(Call(m, ops.mkdir, "d"), 0);
  ASSERT_EQ(Call(m, ops.mkdir, "e"), 0);
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "d/f", QELFS_O_RDWR | QELFS_O_CREATE, &fh), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  Network::Storage::S3::Testing::IndependentClient(*peek_).Put(bucket_, "home/p/q", "foreign");
  const std::vector<std::string> layout{"home/", "home/d/", "home/d/f", "home/e/", "home/p/q"};
  ASSERT_EQ(peek_->ListObjects(bucket_), layout);

  uint64_t dh = 0;
  auto open = [&](const char* path, uint32_t flags) {
    return [&, path, flags] {
      int status = Call(m, ops.open, path, flags, &fh);
      if (status == 0) status = Call(m, ops.close, fh);
      return status;
    };
  };
  auto opendir = [&](const char* path) {
    return [&, path] {
      int status = Call(m, ops.opendir, path, &dh);
      if (status == 0) status = Call(m, ops.closedir, dh);
      return status;
    };
  };
  auto rmdir = [&](const char* path) { return [&, path] { return Call(m, ops.rmdir, path); }; };
  auto mkdir = [&](const char* path) { return [&, path] { return Call(m, ops.mkdir, path); }; };
  auto rename = [&](const char* from, const char* to) {
    return [&, from, to] { return Call(m, ops.rename, from, to); };
  };
  constexpr int kNotAFolder = 0x40021;
  constexpr int kFolderNotEmpty = 0x40014;
  struct Case {
    const char* what;
    std::function<int()> operation;
    int status;
    std::vector<std::string> after;  // the bucket's keys
  } cases[] = {
      {"rmdir of a missing folder", rmdir("nope"), QELFS_E_NOT_FOUND, layout},
      {"rmdir of a file", rmdir("d/f"), kNotAFolder, layout},
      {"opendir of a file", opendir("d/f"), kNotAFolder, layout},
      {"mkdir over a file", mkdir("d/f"), QELFS_E_EXISTS, layout},
      {"mkdir over a file of another tool", mkdir("p/q"), QELFS_E_EXISTS, layout},
      {"create over a folder", open("d", QELFS_O_RDWR | QELFS_O_CREATE), QELFS_E_EXISTS, layout},
      {"create anew over a folder", open("e", QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_TRUNCATE),
       QELFS_E_EXISTS, layout},
      {"create over a folder of keys", open("p", QELFS_O_RDWR | QELFS_O_CREATE), QELFS_E_EXISTS, layout},
      {"rename a file onto a folder", rename("d/f", "e"), QELFS_E_EXISTS, layout},
      {"rename an empty folder", rename("e", "g"), QELFS_E_NOT_SUPPORTED, layout},
      {"rename a folder of keys", rename("p", "g"), QELFS_E_NOT_SUPPORTED, layout},
      {"rmdir of a folder of keys", rmdir("p"), kFolderNotEmpty, layout},
      {"opendir of a folder of keys", opendir("p"), 0, layout},
      {"create in a folder of keys", open("p/new", QELFS_O_RDWR | QELFS_O_CREATE), 0,
       {"home/", "home/d/", "home/d/f", "home/e/", "home/p/new", "home/p/q"}},
      {"rmdir of an empty folder", rmdir("e"), 0, {"home/", "home/d/", "home/d/f", "home/p/new", "home/p/q"}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(c.operation(), c.status) << c.what;
    EXPECT_EQ(peek_->ListObjects(bucket_), c.after) << c.what;
  }
  for (const char* path : {"d/f", "p/new", "p/q"}) ASSERT_EQ(Call(m, ops.unlink, path), 0) << path;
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
