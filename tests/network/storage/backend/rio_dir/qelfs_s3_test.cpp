// The library as a host sees it: loaded with dlopen and driven only through
// include/qelfs.h, against the local S3 server, with an independent client
// looking at the bucket.
#include <spawn.h>
#include <sys/wait.h>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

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
  ASSERT_EQ(Mount(Settings(), &m), 0);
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
      {"mkdir below a file", mkdir("d/f/x"), kNotAFolder, layout},
      {"mkdir in a missing folder", mkdir("nope/x"), QELFS_E_NOT_FOUND, layout},
      {"rename below a file", rename("p/q", "d/f/x"), kNotAFolder, layout},
      {"rename into a missing folder", rename("p/q", "nope/q"), QELFS_E_NOT_FOUND, layout},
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

// Reading through the handles while files grow, and giving up a stream of
// read-ahead transfers.
class QelfsS3ReadTest : public QelfsS3Test {
 protected:
  // Settings() with `client` as its client limits.
  std::string SettingsWith(const std::string& client, const std::string& name) {
    return Settings("", "S3Settings", name, client);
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
  struct Case {
    const char* name;
    std::string settings;
    int status;
  } cases[] = {
      {"missing settings file", scratch_ / "absent.xml", QELFS_E_NOT_FOUND},
      {"wrong secret", Settings(EndpointXml(server_->Endpoint(), "wrong"), "S3Settings", "secret.xml"), 0x2800193},
      {"closed port", Settings(EndpointXml(host + ":" + std::to_string(ClosedPort())), "S3Settings", "port.xml"),
       0x2260007},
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

// Renaming or removing an open file under another spelling of its path would
// leave the handle writing into a file that is gone: every spelling the
// store resolves to the same key is refused, and nothing is lost.
TEST_F(QelfsS3Test, AnOpenFileIsFoundUnderEverySpellingOfItsPath) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  ASSERT_EQ(Call(m, ops.mkdir, "d"), 0);
  uint64_t other = 0;
  ASSERT_EQ(Call(m, ops.open, "h", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &other), 0);
  ASSERT_EQ(Call(m, ops.close, other), 0);
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "d/f", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh), 0);
  const std::string before = Pattern(200000, 1);
  ASSERT_EQ(Append(m, fh, before), 0);
  ASSERT_EQ(Call(m, ops.sync, fh), 0);
  struct Case {
    const char* operation;
    const char* source;
    const char* destination;
  } cases[] = {
      {"rename", "d/f", "g"},      {"rename", "./d/f", "g"},    {"rename", "d/f/", "g"},
      {"rename", "/d/f", "g"},     {"rename", "d//f", "g"},     {"rename", "d/./f", "g"},
      {"rename", "x/../d/f", "g"}, {"rename", "../d/f", "g"},   {"rename", "h", "./d/f"},
      {"rename", "h", "/d/f/"},    {"rename_safe", "./d/f", "g"}, {"rename_safe", "h", "d//f"},
      {"unlink", "d/f", nullptr},  {"unlink", "./d/f", nullptr}, {"unlink", "/d/f/", nullptr},
  };
  for (const Case& c : cases) {
    int status = c.destination == nullptr             ? Call(m, ops.unlink, c.source)
                 : std::string(c.operation) == "rename" ? Call(m, ops.rename, c.source, c.destination)
                                                        : Call(m, ops.rename_safe, c.source, c.destination);
    EXPECT_EQ(status, QELFS_E_FILE_OPEN) << c.operation << " " << c.source << " " << (c.destination ? c.destination : "");
  }
  qelfs_stat_t st{};
  EXPECT_EQ(Call(m, ops.stat, "g", &st), QELFS_E_NOT_FOUND);
  const std::string after = Pattern(200000, 2);
  ASSERT_EQ(Append(m, fh, after), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  EXPECT_TRUE(ReadFile(m, "d/f") == before + after) << "every byte appended reads back";
  EXPECT_EQ(ReadFile(m, "h"), "");

  // The other way round: a handle opened under another spelling guards the
  // plain one.
  ASSERT_EQ(Call(m, ops.open, "/d/f/", uint32_t{QELFS_O_READ | QELFS_O_NO_SHARE_LOCK}, &fh), 0);
  EXPECT_EQ(Call(m, ops.rename, "d/f", "g"), QELFS_E_FILE_OPEN);
  EXPECT_EQ(Call(m, ops.unlink, "d/f"), QELFS_E_FILE_OPEN);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  ASSERT_EQ(Call(m, ops.rename, "d/f", "g"), 0);
  EXPECT_TRUE(ReadFile(m, "g") == before + after);
  ASSERT_EQ(Call(m, ops.unlink, "g"), 0);
  ASSERT_EQ(Call(m, ops.unlink, "h"), 0);
  ASSERT_EQ(Call(m, ops.rmdir, "d"), 0);
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
  EXPECT_EQ(peek_->ListObjects(bucket_ + "-chunks"), std::vector<std::string>{"sets/"}) << "no chunk left behind";
  EXPECT_EQ(Unmount(&m), 0);
}

// Handles are never given twice, so a host that uses a closed handle is told
// so and cannot write into a file opened later.
TEST_F(QelfsS3Test, AClosedHandleNeverReachesAnotherFile) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  uint64_t first = 0;
  ASSERT_EQ(Call(m, ops.open, "a", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &first), 0);
  ASSERT_EQ(Append(m, first, "first file"), 0);
  ASSERT_EQ(Call(m, ops.close, first), 0);
  std::set<uint64_t> closed{first};
  uint64_t open = 0;
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(Call(m, ops.open, "b", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &open), 0);
    EXPECT_EQ(closed.count(open), 0u) << "round " << round << " gave a closed handle again";
    if (round == 49) break;
    ASSERT_EQ(Call(m, ops.close, open), 0);
    closed.insert(open);
  }
  ASSERT_EQ(Append(m, open, "second file"), 0);
  for (uint64_t stale : closed) {
    EXPECT_EQ(Append(m, stale, "lost?"), 0x40025);
    EXPECT_EQ(Call(m, ops.sync, stale), 0x40025);
    EXPECT_EQ(Call(m, ops.close, stale), 0x40025);
  }
  qelfs_stat_t st{};
  EXPECT_EQ(Call(m, ops.fstat, first, &st), 0x40025);
  EXPECT_EQ(ReadAt(m, first, 0, 10), "(read failed)");
  ASSERT_EQ(Call(m, ops.close, open), 0);
  EXPECT_EQ(ReadFile(m, "a"), "first file");
  EXPECT_EQ(ReadFile(m, "b"), "second file");
  EXPECT_EQ(Unmount(&m), 0);
}

// An unmount while 100 creating opens are in flight either waits for them
// (refused, and the opens get their handles) or refuses every one of them;
// an open refused so has created nothing in the bucket.
TEST_F(QelfsS3Test, UnmountWhileOpensAreInFlight) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  constexpr int kOpens = 100;
  std::unique_ptr<Answer[]> opened(new Answer[kOpens]);
  std::vector<uint64_t> handles(kOpens, 0);
  for (int i = 0; i < kOpens; ++i) {
    m.ops->open(m.handle, ("n" + std::to_string(i)).c_str(), QELFS_O_RDWR | QELFS_O_CREATE, &handles[i],
                HostCallback, &opened[i]);
  }
  Answer unmounted;
  umount_(&m, HostCallback, &unmounted);
  const int unmount = Await(unmounted);
  std::vector<std::string> expected{"home/"};
  int refused = 0;
  for (int i = 0; i < kOpens; ++i) {
    const int status = Await(opened[i]);
    if (status == 0) {
      expected.push_back("home/n" + std::to_string(i));
    } else {
      EXPECT_EQ(status, QELFS_E_HANDLES_OPEN) << "open " << i;
      EXPECT_EQ(handles[i], 0u) << "a refused open writes no handle";
      ++refused;
    }
  }
  if (unmount == 0) {
    EXPECT_EQ(refused, kOpens) << "the mount went away with handles open";
  } else {
    EXPECT_EQ(unmount, QELFS_E_HANDLES_OPEN);
    for (int i = 0; i < kOpens; ++i) {
      if (handles[i] != 0) {
        EXPECT_EQ(Call(m, m.ops->close, handles[i]), 0);
      }
    }
    EXPECT_EQ(Unmount(&m), 0);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(peek_->ListObjects(bucket_), expected) << refused << " opens were refused";
}

// Several host threads on one mount at once, each appending to its own file
// and reading, stating and listing beside the others; every byte is checked.
TEST_F(QelfsS3Test, SeveralHostThreadsShareOneMount) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string shared = Pattern(150000, 7);
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "shared", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh), 0);
  ASSERT_EQ(Append(m, fh, shared), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);

  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  constexpr size_t kPiece = 40000;
  auto own = [](int thread) { return "t" + std::to_string(thread); };
  auto work = [&](int thread) {
    const std::string name = own(thread);
    uint64_t mine = 0;
    if (Call(m, ops.open, name.c_str(), uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &mine) != 0) {
      ADD_FAILURE() << name << ": open";
      return;
    }
    std::string written;
    for (int round = 0; round < kRounds; ++round) {
      const std::string piece = Pattern(kPiece, 10 * thread + round);
      EXPECT_EQ(Append(m, mine, piece), 0) << name;
      written += piece;
      qelfs_stat_t st{};
      EXPECT_EQ(Call(m, ops.fstat, mine, &st), 0) << name;
      EXPECT_EQ(st.size, written.size()) << name;
      uint64_t reader = 0;
      if (Call(m, ops.open, "shared", uint32_t{QELFS_O_READ | QELFS_O_NO_SHARE_LOCK}, &reader) == 0) {
        const uint64_t offset = (thread * 37117 + round * 21011) % shared.size();
        EXPECT_TRUE(ReadAt(m, reader, offset, 30000) == shared.substr(offset, 30000)) << name;
        EXPECT_EQ(Call(m, ops.close, reader), 0) << name;
      } else {
        ADD_FAILURE() << name << ": open of shared";
      }
      EXPECT_EQ(Call(m, ops.stat, "shared", &st), 0) << name;
      EXPECT_EQ(st.size, shared.size()) << name;
      EXPECT_EQ(List(m, "").count("shared"), 1u) << name;
    }
    EXPECT_EQ(Call(m, ops.sync, mine), 0) << name;
    EXPECT_TRUE(ReadAt(m, mine, 0, written.size() + 1) == written) << name << " reads back its own bytes";
    EXPECT_EQ(Call(m, ops.close, mine), 0) << name;
  };
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) threads.emplace_back(work, thread);
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> names{"shared"};
  for (int thread = 0; thread < kThreads; ++thread) {
    names.insert(own(thread));
    std::string expected;
    for (int round = 0; round < kRounds; ++round) expected += Pattern(kPiece, 10 * thread + round);
    EXPECT_TRUE(ReadFile(m, own(thread).c_str()) == expected) << own(thread);
  }
  EXPECT_TRUE(ReadFile(m, "shared") == shared);
  EXPECT_EQ(List(m, ""), names);
  EXPECT_EQ(Unmount(&m), 0);
}

// A rename onto a file races an open of that file which appends to it,
// with a stat of the old name beside them, from host threads at random
// moments. Whichever comes first, the file is whole afterwards: the rename
// refused and the bytes appended to the old file, or the rename made and the
// bytes appended to the renamed one or replaced by it. Before, the open
// could read the old head between the rename's requests and write it back
// over the new one, mixing the two files and losing the appended bytes.
TEST_F(QelfsS3Test, ARenameRacingAnOpenOfItsTargetLeavesOneWholeFile) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string source = Pattern(200000, 1);
  const std::string target = Pattern(150000, 2);
  const std::string appended = Pattern(50000, 3);
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayMs(0, 30);
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    ASSERT_EQ(WriteFile(m, "f", source), 0);
    ASSERT_EQ(WriteFile(m, "g", target), 0);
    const int renameDelay = delayMs(random);
    const int openDelay = delayMs(random);
    const int statDelay = delayMs(random);
    int renamed = -1;
    int opened = -1, appendedStatus = -1, synced = -1, closed = -1, stated = -1;
    std::thread renamer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(renameDelay));
      renamed = Call(m, ops.rename, "f", "g");
    });
    std::thread appender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(openDelay));
      uint64_t fh = 0;
      opened = Call(m, ops.open, "g", uint32_t{QELFS_O_RDWR}, &fh);
      if (opened != 0) return;
      appendedStatus = Append(m, fh, appended);
      synced = Call(m, ops.sync, fh);
      closed = Call(m, ops.close, fh);
    });
    std::thread stater([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(statDelay));
      qelfs_stat_t st{};
      stated = Call(m, ops.stat, "f", &st);
    });
    renamer.join();
    appender.join();
    stater.join();
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(appendedStatus, 0);
    EXPECT_EQ(synced, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(stated == 0 || stated == QELFS_E_NOT_FOUND) << stated;
    const std::string back = ReadFile(m, "g");
    if (renamed == QELFS_E_FILE_OPEN) {
      EXPECT_TRUE(back == target + appended) << "refused rename: " << back.size() << " bytes";
      EXPECT_TRUE(ReadFile(m, "f") == source);
      ASSERT_EQ(Call(m, ops.unlink, "f"), 0);
    } else {
      EXPECT_EQ(renamed, 0);
      EXPECT_TRUE(back == source + appended || back == source) << "rename made: " << back.size() << " bytes";
      qelfs_stat_t st{};
      EXPECT_EQ(Call(m, ops.stat, "f", &st), QELFS_E_NOT_FOUND);
    }
    const std::map<std::string, std::string> head = peek_->HeadObject(bucket_, "home/g");
    EXPECT_EQ(head.count("x-amz-meta-vorlanecopyfrom"), 0u) << "the rename's marks are gone";
    EXPECT_EQ(head.count("x-amz-meta-vorlanecopyto"), 0u);
    ASSERT_EQ(Call(m, ops.unlink, "g"), 0);
    if (HasFailure()) break;
  }
  EXPECT_EQ(peek_->ListObjects(bucket_ + "-chunks"), std::vector<std::string>{"sets/"})
      << "no chunk set is left behind";
  EXPECT_EQ(Unmount(&m), 0);
}

// Every spelling of the root is the root, whether the home path is a bucket
// of its own or a folder in one: stat answers for the root itself (not for
// its first entry), and rmdir is refused and removes nothing, not even an
// empty home bucket, so the mount goes on taking files.
TEST_F(QelfsS3Test, EverySpellingOfTheRootIsTheRoot) {
  const char* const spellings[] = {"", "/", "//", ".", "./", "/.", "..", "x/..", "x/../.", "./x/../"};
  for (const char* home : {"", "/home"}) {
    SCOPED_TRACE(std::string("home below the bucket: \"") + home + "\"");
    home_ = home;
    bucket_ = Network::Storage::S3::Testing::RandomBucketName("qel-root-");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(Settings(), &m), 0);
    const qelfs_ops_t& ops = *m.ops;
    ASSERT_EQ(WriteFile(m, "first", Pattern(1000, 4)), 0);
    const std::vector<std::string> keys = peek_->ListObjects(bucket_);
    // What the other by-path operations answer for the root, "/" being the
    // reference: every spelling answers alike and changes nothing.
    auto answers = [&](const char* root) {
      uint64_t handle = 0;
      std::vector<int> statuses{
          Call(m, ops.open, root, uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &handle),
          Call(m, ops.open, root, uint32_t{QELFS_O_READ}, &handle),
          Call(m, ops.unlink, root),
          Call(m, ops.rename, root, "moved"),
          Call(m, ops.rename, "first", root),
      };
      statuses.push_back(Call(m, ops.opendir, root, &handle));
      if (statuses.back() == 0) statuses.push_back(Call(m, ops.closedir, handle));
      return statuses;
    };
    const std::vector<int> reference = answers("/");
    EXPECT_EQ(List(m, "/"), std::set<std::string>{"first"});
    for (const char* spelling : spellings) {
      qelfs_stat_t st{};
      EXPECT_EQ(Call(m, ops.stat, spelling, &st), 0) << spelling;
      EXPECT_EQ(st.size, 0u) << spelling;
      EXPECT_EQ(st.mtime, 0u) << spelling;
      EXPECT_EQ(Call(m, ops.rmdir, spelling), QELFS_E_NOT_SUPPORTED) << spelling;
      EXPECT_EQ(answers(spelling), reference) << spelling;
      EXPECT_EQ(peek_->ListObjects(bucket_), keys) << spelling;
    }
    // Empty, the root is refused all the same.
    ASSERT_EQ(Call(m, ops.unlink, "first"), 0);
    const std::vector<std::string> empty = peek_->ListObjects(bucket_);
    for (const char* spelling : spellings) {
      EXPECT_EQ(Call(m, ops.rmdir, spelling), QELFS_E_NOT_SUPPORTED) << spelling;
    }
    const std::vector<std::string> buckets = peek_->ListBuckets();
    EXPECT_NE(std::find(buckets.begin(), buckets.end(), bucket_), buckets.end()) << "the home bucket stays";
    EXPECT_EQ(peek_->ListObjects(bucket_), empty);
    uint64_t fh = 0;
    ASSERT_EQ(Call(m, ops.open, "second", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh), 0);
    ASSERT_EQ(Call(m, ops.close, fh), 0);
    ASSERT_EQ(Call(m, ops.unlink, "second"), 0);
    EXPECT_EQ(Unmount(&m), 0);
  }
}

// A home folder that another tool made only through its keys gets its
// marker at mount, so the root outlives the last of those keys.
TEST_F(QelfsS3Test, AHomeFolderOfAnotherToolOutlivesItsLastKey) {
  home_ = "";
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);  // makes the bucket
  ASSERT_EQ(Unmount(&m), 0);
  Network::Storage::S3::Testing::IndependentClient(*peek_).Put(bucket_, "home/a.txt", "foreign");
  ASSERT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/a.txt"});

  home_ = "/home";
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  EXPECT_EQ(peek_->ListObjects(bucket_), (std::vector<std::string>{"home/", "home/a.txt"}));
  ASSERT_EQ(Call(m, ops.unlink, "a.txt"), 0);
  uint64_t fh = 0;
  EXPECT_EQ(Call(m, ops.open, "b", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh), 0);
  EXPECT_EQ(Call(m, ops.close, fh), 0);
  EXPECT_EQ(Call(m, ops.mkdir, "d"), 0);
  EXPECT_EQ(List(m, ""), (std::set<std::string>{"b", "d"}));
  EXPECT_EQ(peek_->ListObjects(bucket_), (std::vector<std::string>{"home/", "home/b", "home/d/"}));
  ASSERT_EQ(Call(m, ops.unlink, "b"), 0);
  ASSERT_EQ(Call(m, ops.rmdir, "d"), 0);
  EXPECT_EQ(Unmount(&m), 0);
}

// A null pointer that the library would write a result through, or a null
// buffer with a size, is refused with 0x4001f before anything reaches the
// store: it used to crash the host on a worker, after a creating open had
// already made its file. The refused requests leave no trace: nothing is
// created or appended, and the handles they named go on working.
TEST_F(QelfsS3Test, NullOutputPointersAreRefusedBeforeTheStore) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "f", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &fh), 0);
  const std::string bytes = Pattern(1000, 3);
  ASSERT_EQ(Append(m, fh, bytes), 0);
  ASSERT_EQ(Call(m, ops.sync, fh), 0);
  uint64_t dh = 0;
  ASSERT_EQ(Call(m, ops.opendir, "", &dh), 0);

  constexpr int kInvalidUsage = 0x4001f;
  const uint64_t end = bytes.size();
  char buffer[16];
  uint64_t done = 0;
  qelfs_readdir_status_t noListingBuffer{nullptr, QELFS_READDIR_MIN_BUFFER};
  qelfs_alloc_status_t noEntries{0, nullptr, 4, 0, 0};
  struct Case {
    const char* entry;
    std::function<int()> call;
  } cases[] = {
      {"open", [&] { return Call(m, ops.open, "n", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, nullptr); }},
      {"opendir", [&] { return Call(m, ops.opendir, "", nullptr); }},
      {"read: done",
       [&] { return Call(m, ops.read, fh, static_cast<void*>(buffer), uint64_t{16}, uint64_t{0}, nullptr); }},
      {"read: buf", [&] { return Call(m, ops.read, fh, nullptr, uint64_t{16}, uint64_t{0}, &done); }},
      {"write: done",
       [&] { return Call(m, ops.write, fh, static_cast<const void*>("x"), uint64_t{1}, end, nullptr); }},
      {"write: buf", [&] { return Call(m, ops.write, fh, nullptr, uint64_t{1}, end, &done); }},
      {"append",
       [&] { return Call(m, ops.append, fh, static_cast<const void*>("x"), uint64_t{1}, uint8_t{0}, nullptr); }},
      {"pad", [&] { return Call(m, ops.pad, fh, nullptr); }},
      {"fstat of a file", [&] { return Call(m, ops.fstat, fh, nullptr); }},
      {"fstat of a directory", [&] { return Call(m, ops.fstat, dh, nullptr); }},
      {"stat", [&] { return Call(m, ops.stat, "f", nullptr); }},
      {"readdir", [&] { return Call(m, ops.readdir, dh, nullptr); }},
      {"readdir: buffer", [&] { return Call(m, ops.readdir, dh, &noListingBuffer); }},
      {"get_alloc_info", [&] { return Call(m, ops.get_alloc_info, fh, nullptr); }},
      {"get_alloc_info: entries", [&] { return Call(m, ops.get_alloc_info, fh, &noEntries); }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), kInvalidUsage) << c.entry;
  EXPECT_EQ(done, 0u);

  qelfs_stat_t st{};
  ASSERT_EQ(Call(m, ops.fstat, fh, &st), 0);
  EXPECT_EQ(st.size, bytes.size()) << "nothing was appended or written";
  std::vector<unsigned char> listing(QELFS_READDIR_MIN_BUFFER);
  qelfs_readdir_status_t next{listing.data(), listing.size()};
  ASSERT_EQ(Call(m, ops.readdir, dh, &next), 0) << "the directory's queue is free";
  EXPECT_STREQ(reinterpret_cast<const char*>(&listing[11]), "f");
  ASSERT_EQ(Call(m, ops.closedir, dh), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  EXPECT_TRUE(ReadFile(m, "f") == bytes);
  EXPECT_EQ(peek_->ListObjects(bucket_), (std::vector<std::string>{"home/", "home/f"}))
      << "the refused open made nothing";
  EXPECT_EQ(Unmount(&m), 0);
}

// A swap sent with appends through both of its handles right behind it, from
// one host thread or several, at random moments or all at once. The swap
// copies the source over the destination and the handles change paths, so
// an append lands in whichever file its handle names when it runs; either
// way, what the files hold afterwards is what some serial order of the
// calls that answered 0 leaves. A swap that finds a request under way on
// its handles is refused as busy. Before, the swap answered 0 while the
// appends went into files it had closed: both answered 0 and neither byte
// reached a file.
TEST_F(QelfsS3Test, ASwapRacingAppendsOnItsHandlesKeepsEveryAnsweredByte) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string a(100000, 'A'), b(100000, 'B'), x(20000, 'X'), y(20000, 'Y');

  // The (sa, sb) pairs each serial order leaves: call 0 is the swap from ha
  // (first on sa) to hb (first on sb), 1 the append of x through ha, 2 that
  // of y through hb.
  auto serialOutcomes = [&](std::vector<int> calls) {
    std::set<std::pair<std::string, std::string>> outcomes;
    std::sort(calls.begin(), calls.end());
    do {
      std::map<std::string, std::string> files{{"sa", a}, {"sb", b}};
      std::string named[2] = {"sa", "sb"};  // by ha and hb
      for (int call : calls) {
        if (call == 0) {
          files[named[1]] = files[named[0]];
          std::swap(named[0], named[1]);
        } else {
          files[named[call - 1]] += call == 1 ? x : y;
        }
      }
      outcomes.emplace(files["sa"], files["sb"]);
    } while (std::next_permutation(calls.begin(), calls.end()));
    return outcomes;
  };
  const auto withSwap = serialOutcomes({0, 1, 2});
  const auto withoutSwap = serialOutcomes({1, 2});

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  auto pause = [](int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); };
  constexpr int kRounds = 21;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    ASSERT_EQ(WriteFile(m, "sa", a), 0);
    ASSERT_EQ(WriteFile(m, "sb", b), 0);
    uint64_t ha = 0, hb = 0;
    ASSERT_EQ(Call(m, ops.open, "sa", uint32_t{QELFS_O_RDWR}, &ha), 0);
    ASSERT_EQ(Call(m, ops.open, "sb", uint32_t{QELFS_O_RDWR}, &hb), 0);

    Answer swapped, appendedX, appendedY;
    qelfs_append_status_t statusX{}, statusY{};
    const std::function<void()> swap = [&] { ops.swap(m.handle, ha, hb, HostCallback, &swapped); };
    const std::function<void()> appendX = [&] {
      ops.append(m.handle, ha, x.data(), uint64_t{x.size()}, uint8_t{0}, &statusX, HostCallback, &appendedX);
    };
    const std::function<void()> appendY = [&] {
      ops.append(m.handle, hb, y.data(), uint64_t{y.size()}, uint8_t{0}, &statusY, HostCallback, &appendedY);
    };
    const int first = delayUs(random), second = delayUs(random);
    switch (round % 3) {
      case 0:  // one host thread
        swap();
        pause(first);
        appendX();
        pause(second);
        appendY();
        break;
      case 1: {  // the appends from threads of their own, each at its own moment
        swap();
        std::thread xThread([&] { pause(first); appendX(); });
        std::thread yThread([&] { pause(second); appendY(); });
        xThread.join();
        yThread.join();
        break;
      }
      default:  // all three released together
        RunTogether({swap, appendX, appendY});
    }
    const int swapStatus = Await(swapped);
    EXPECT_EQ(Await(appendedX), 0);
    EXPECT_EQ(Await(appendedY), 0);
    EXPECT_EQ(statusX.written, x.size());
    EXPECT_EQ(statusY.written, y.size());
    EXPECT_TRUE(swapStatus == 0 || swapStatus == QELFS_E_BUSY) << swapStatus;
    EXPECT_EQ(Call(m, ops.sync, ha), 0);
    EXPECT_EQ(Call(m, ops.sync, hb), 0);
    ASSERT_EQ(Call(m, ops.close, ha), 0);
    ASSERT_EQ(Call(m, ops.close, hb), 0);

    const std::pair<std::string, std::string> back{ReadFile(m, "sa"), ReadFile(m, "sb")};
    const auto& outcomes = swapStatus == 0 ? withSwap : withoutSwap;
    EXPECT_EQ(outcomes.count(back), 1u) << "swap answered " << swapStatus << "; sa: " << Runs(back.first)
                                        << "; sb: " << Runs(back.second);
    if (HasFailure()) break;
  }
  ASSERT_EQ(Call(m, ops.unlink, "sa"), 0);
  ASSERT_EQ(Call(m, ops.unlink, "sb"), 0);
  EXPECT_EQ(peek_->ListObjects(bucket_), std::vector<std::string>{"home/"});
  EXPECT_EQ(peek_->ListObjects(bucket_ + "-chunks"), std::vector<std::string>{"sets/"})
      << "no chunk set is left behind";
  EXPECT_EQ(Unmount(&m), 0);
}

// Two unmounts of one mount sent without waiting, from one host thread or
// from two at once, sometimes with a stat beside them: the mount goes away
// once, the other unmount is refused, and every call is answered. Before,
// both went ahead and the second used the mount the first had freed.
TEST_F(QelfsS3Test, TwoUnmountsInFlightEndTheMountOnce) {
  constexpr int kInvalidUsage = 0x4001f;
  const std::string settings = Settings();
  const std::string bytes = Pattern(1000, 5);
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(settings, &m), 0);
  ASSERT_EQ(WriteFile(m, "f", bytes), 0);
  ASSERT_EQ(Unmount(&m), 0);

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const bool withStat = round % 2 == 1;
    const bool fromThreads = round / 2 % 2 == 1;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    ASSERT_EQ(Mount(settings, &m), 0);
    Answer unmounted[2], stated;
    qelfs_stat_t st{};
    const auto stat = m.ops->stat;
    std::vector<std::function<void()>> calls{[&] { umount_(&m, HostCallback, &unmounted[0]); },
                                             [&] { umount_(&m, HostCallback, &unmounted[1]); }};
    if (withStat) calls.push_back([&] { stat(m.handle, "f", &st, HostCallback, &stated); });
    std::shuffle(calls.begin(), calls.end(), random);
    if (fromThreads) {
      RunTogether(calls);
    } else {
      for (const std::function<void()>& call : calls) call();
    }
    const int answers[2] = {Await(unmounted[0]), Await(unmounted[1])};
    EXPECT_EQ((answers[0] == 0) + (answers[1] == 0), 1) << answers[0] << ", " << answers[1];
    const int refused = answers[0] == 0 ? answers[1] : answers[0];
    EXPECT_TRUE(refused == kInvalidUsage || refused == QELFS_E_BUSY) << refused;
    if (withStat) {
      const int status = Await(stated);
      EXPECT_TRUE(status == 0 || status == kInvalidUsage) << status;
    }
    if (answers[0] != 0 && answers[1] != 0) Unmount(&m);  // not to leave it mounted
    if (HasFailure()) break;
  }

  ASSERT_EQ(Mount(settings, &m), 0);
  EXPECT_TRUE(ReadFile(m, "f") == bytes) << "a later mount finds the file as it was";
  ASSERT_EQ(Call(m, m.ops->unlink, "f"), 0);
  EXPECT_EQ(Unmount(&m), 0);
}

// A null mount handle names no mount: every entry of the table refuses it
// with 0x4001f and does nothing else, where it used to follow the pointer.
// The other arguments are all good ones, so the handle alone is refused.
TEST_F(QelfsS3Test, ANullMountHandleIsRefusedByEveryEntry) {
  constexpr int kInvalidUsage = 0x4001f;
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string bytes = Pattern(3000, 6);
  ASSERT_EQ(WriteFile(m, "f", bytes), 0);
  ASSERT_EQ(WriteFile(m, "g", "other"), 0);
  ASSERT_EQ(Call(m, ops.mkdir, "d"), 0);
  uint64_t fh = 0, gh = 0, dh = 0;
  ASSERT_EQ(Call(m, ops.open, "f", uint32_t{QELFS_O_RDWR}, &fh), 0);
  ASSERT_EQ(Call(m, ops.open, "g", uint32_t{QELFS_O_RDWR}, &gh), 0);
  ASSERT_EQ(Call(m, ops.opendir, "", &dh), 0);
  const std::vector<std::string> keys = peek_->ListObjects(bucket_);

  char buffer[16];
  uint64_t done = 0, value = 0, handle = 0;
  qelfs_append_status_t appended{};
  qelfs_stat_t st{};
  std::vector<unsigned char> listing(QELFS_READDIR_MIN_BUFFER);
  qelfs_readdir_status_t next{listing.data(), listing.size()};
  uint64_t entries[4] = {};
  qelfs_alloc_status_t alloc{0, entries, 4, 0, 0};
  const uint64_t ranges[2] = {0, 1000};
  const void* x = "x";
  void* const none = nullptr;
  struct Case {
    const char* entry;
    std::function<int()> call;
  } cases[] = {
      {"open", [&] { return CallOn(none, ops.open, "n", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &handle); }},
      {"close", [&] { return CallOn(none, ops.close, fh); }},
      {"read", [&] { return CallOn(none, ops.read, fh, static_cast<void*>(buffer), uint64_t{16}, uint64_t{0}, &done); }},
      {"append", [&] { return CallOn(none, ops.append, fh, x, uint64_t{1}, uint8_t{0}, &appended); }},
      {"pad", [&] { return CallOn(none, ops.pad, fh, &value); }},
      {"sync", [&] { return CallOn(none, ops.sync, fh); }},
      {"fstat", [&] { return CallOn(none, ops.fstat, fh, &st); }},
      {"write", [&] { return CallOn(none, ops.write, fh, x, uint64_t{1}, uint64_t{0}, &done); }},
      {"truncate", [&] { return CallOn(none, ops.truncate, fh, uint64_t{0}); }},
      {"lock", [&] { return CallOn(none, ops.lock, fh, uint32_t{QELFS_LOCK_EXCLUSIVE}); }},
      {"sparse", [&] { return CallOn(none, ops.sparse, fh, static_cast<const uint64_t*>(ranges), uint64_t{2}); }},
      {"rename", [&] { return CallOn(none, ops.rename, "f", "r"); }},
      {"unlink", [&] { return CallOn(none, ops.unlink, "g"); }},
      {"rmdir", [&] { return CallOn(none, ops.rmdir, "d"); }},
      {"mkdir", [&] { return CallOn(none, ops.mkdir, "e"); }},
      {"stat", [&] { return CallOn(none, ops.stat, "f", &st); }},
      {"opendir", [&] { return CallOn(none, ops.opendir, "d", &handle); }},
      {"readdir", [&] { return CallOn(none, ops.readdir, dh, &next); }},
      {"closedir", [&] { return CallOn(none, ops.closedir, dh); }},
      {"get_alloc_info", [&] { return CallOn(none, ops.get_alloc_info, fh, &alloc); }},
      {"clone", [&] { return CallOn(none, ops.clone, "f", "c"); }},
      {"rename_safe", [&] { return CallOn(none, ops.rename_safe, "f", "r"); }},
      {"swap", [&] { return CallOn(none, ops.swap, fh, gh); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), kInvalidUsage) << c.entry;
    EXPECT_EQ(peek_->ListObjects(bucket_), keys) << c.entry;
  }
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(handle, 0u) << "no handle was given";
  EXPECT_EQ(appended.written, 0u);

  // The handles the refused calls named are still open and unchanged.
  ASSERT_EQ(Call(m, ops.fstat, fh, &st), 0);
  EXPECT_EQ(st.size, bytes.size());
  qelfs_readdir_status_t fresh{listing.data(), listing.size()};
  ASSERT_EQ(Call(m, ops.readdir, dh, &fresh), 0);
  EXPECT_GT(fresh.size, 10u) << "the listing starts from its first entry";
  ASSERT_EQ(Call(m, ops.closedir, dh), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  ASSERT_EQ(Call(m, ops.close, gh), 0);
  EXPECT_TRUE(ReadFile(m, "f") == bytes);
  EXPECT_EQ(ReadFile(m, "g"), "other");
  EXPECT_EQ(List(m, ""), (std::set<std::string>{"d", "f", "g"}));
  ASSERT_EQ(Call(m, ops.unlink, "f"), 0);
  ASSERT_EQ(Call(m, ops.unlink, "g"), 0);
  ASSERT_EQ(Call(m, ops.rmdir, "d"), 0);
  EXPECT_EQ(Unmount(&m), 0);
}

// The record of a mount whose unmount has finished names no mount any more:
// calls through it, and a second unmount, are refused with 0x4001f and
// reach no bucket, where they used to use the freed mount.
TEST_F(QelfsS3Test, TheRecordOfAFinishedUnmountIsRefused) {
  constexpr int kInvalidUsage = 0x4001f;
  const std::string settings = Settings();
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(settings, &m), 0);
  const qelfs_ops_t ops = *m.ops;  // the host's copy: the mount's own table is not used after the unmount
  const std::string bytes = Pattern(2000, 8);
  ASSERT_EQ(WriteFile(m, "f", bytes), 0);
  uint64_t fh = 0;
  ASSERT_EQ(Call(m, ops.open, "f", uint32_t{QELFS_O_READ}, &fh), 0);
  ASSERT_EQ(Call(m, ops.close, fh), 0);
  const std::vector<std::string> keys = peek_->ListObjects(bucket_);
  ASSERT_EQ(Unmount(&m), 0);

  char buffer[16];
  uint64_t done = 0, handle = 0;
  qelfs_stat_t st{};
  struct Case {
    const char* entry;
    std::function<int()> call;
  } cases[] = {
      {"stat", [&] { return Call(m, ops.stat, "f", &st); }},
      {"creating open", [&] { return Call(m, ops.open, "n", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE}, &handle); }},
      {"read", [&] { return Call(m, ops.read, fh, static_cast<void*>(buffer), uint64_t{16}, uint64_t{0}, &done); }},
      {"close", [&] { return Call(m, ops.close, fh); }},
      {"mkdir", [&] { return Call(m, ops.mkdir, "d"); }},
      {"opendir", [&] { return Call(m, ops.opendir, "", &handle); }},
      {"unlink", [&] { return Call(m, ops.unlink, "f"); }},
      {"unmount", [&] { return Unmount(&m); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), kInvalidUsage) << c.entry;
    EXPECT_EQ(peek_->ListObjects(bucket_), keys) << c.entry;
  }
  EXPECT_EQ(handle, 0u) << "no handle was given";
  EXPECT_EQ(done, 0u);

  ASSERT_EQ(Mount(settings, &m), 0);
  EXPECT_TRUE(ReadFile(m, "f") == bytes) << "a later mount finds the file as it was";
  ASSERT_EQ(Call(m, m.ops->unlink, "f"), 0);
  EXPECT_EQ(Unmount(&m), 0);
}

// A reader must never be handed bytes its file did not hold: a change that
// creates its file anew, or copies another file over it, is refused while
// another handle has it open, and the reader goes on reading its whole old
// content. Once the reader has closed, the change goes through.
TEST_F(QelfsS3Test, AContentReplacementUnderAnotherHandleIsRefusedAndTheReaderKeepsItsFile) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string old = Pattern(200000, 1), fresh = Pattern(90000, 2), copied = Pattern(70000, 3);
  auto readerOf = [&](const char* path, uint64_t* fh) {
    EXPECT_EQ(Call(m, ops.open, path, uint32_t{QELFS_O_READ}, fh), 0);
    EXPECT_TRUE(ReadAt(m, *fh, 0, 1000) == old.substr(0, 1000)) << path;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(WriteFile(m, "f", old), 0);

    uint64_t hr = 0, hw = 0;
    readerOf("f", &hr);
    for (uint32_t access : {uint32_t{QELFS_O_RDWR}, uint32_t{QELFS_O_WRITE}}) {
      EXPECT_EQ(Call(m, ops.open, "f", access | QELFS_O_CREATE | QELFS_O_TRUNCATE, &hw), QELFS_E_FILE_OPEN);
      EXPECT_EQ(Call(m, ops.open, "./f", access | QELFS_O_TRUNCATE, &hw), QELFS_E_FILE_OPEN) << "another spelling";
    }
    EXPECT_EQ(hw, 0u) << "no handle was given";
    EXPECT_TRUE(ReadAt(m, hr, 0, old.size() + 1) == old) << "the reader reads its whole old content";
    ASSERT_EQ(Call(m, ops.close, hr), 0);
    ASSERT_EQ(Call(m, ops.open, "f", uint32_t{QELFS_O_RDWR | QELFS_O_CREATE | QELFS_O_TRUNCATE}, &hw), 0);
    ASSERT_EQ(Append(m, hw, fresh), 0);
    ASSERT_EQ(Call(m, ops.sync, hw), 0);
    ASSERT_EQ(Call(m, ops.close, hw), 0);
    EXPECT_TRUE(ReadFile(m, "f") == fresh) << "with no other handle, the file is created anew";

    // A swap onto a file that a third handle reads.
    ASSERT_EQ(WriteFile(m, "sa", copied), 0);
    ASSERT_EQ(WriteFile(m, "sb", old), 0);
    uint64_t ha = 0, hb = 0, third = 0;
    ASSERT_EQ(Call(m, ops.open, "sa", uint32_t{QELFS_O_RDWR}, &ha), 0);
    ASSERT_EQ(Call(m, ops.open, "sb", uint32_t{QELFS_O_RDWR}, &hb), 0);
    readerOf("sb", &third);
    EXPECT_EQ(Call(m, ops.swap, ha, hb), QELFS_E_FILE_OPEN);
    EXPECT_TRUE(ReadAt(m, third, 0, old.size() + 1) == old) << "the third handle reads its whole old content";
    ASSERT_EQ(Call(m, ops.close, third), 0);
    // A third handle on the source is no obstacle: the source is only read.
    readerOf("sb", &third);
    EXPECT_EQ(Call(m, ops.swap, hb, ha), 0);
    EXPECT_TRUE(ReadAt(m, third, 0, old.size() + 1) == old) << "the source stays as it was";
    ASSERT_EQ(Call(m, ops.close, third), 0);
    ASSERT_EQ(Call(m, ops.close, ha), 0);
    ASSERT_EQ(Call(m, ops.close, hb), 0);
    EXPECT_TRUE(ReadFile(m, "sa") == old);
    EXPECT_TRUE(ReadFile(m, "sb") == old);
  }
  ASSERT_EQ(Unmount(&m), 0);
  ASSERT_EQ(Mount(Settings(), &m), 0);
  EXPECT_TRUE(ReadFile(m, "f") == fresh) << "a fresh mount finds what the calls that answered 0 left";
  EXPECT_TRUE(ReadFile(m, "sa") == old);
  EXPECT_TRUE(ReadFile(m, "sb") == old);
  EXPECT_EQ(List(m, ""), (std::set<std::string>{"f", "sa", "sb"})) << "no copy of a swap is left behind";
  EXPECT_EQ(Unmount(&m), 0);
}

// A reader opening the file while another host thread creates it anew sees
// the old content whole or the new one, never a mix; whichever the truncating
// open meets, the file ends as the calls that answered 0 leave it.
TEST_F(QelfsS3Test, AReaderRacingACreationAnewReadsOldOrNewContent) {
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(Settings(), &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string old = Pattern(150000, 4);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(WriteFile(m, "f", old), 0);
    int truncated = -1, opened = -1;
    std::string read;
    RunTogether({
        [&] {
          uint64_t fh = 0;
          truncated = Call(m, ops.open, "f", uint32_t{QELFS_O_WRITE | QELFS_O_TRUNCATE}, &fh);
          if (truncated == 0) {
            EXPECT_EQ(Call(m, ops.close, fh), 0);
          }
        },
        [&] {
          uint64_t fh = 0;
          opened = Call(m, ops.open, "f", uint32_t{QELFS_O_READ}, &fh);
          if (opened != 0) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
          read = ReadAt(m, fh, 0, old.size() + 1);
          EXPECT_EQ(Call(m, ops.close, fh), 0);
        },
    });
    ASSERT_EQ(opened, 0);
    EXPECT_TRUE(truncated == 0 || truncated == QELFS_E_FILE_OPEN) << truncated;
    EXPECT_TRUE(read == old || read.empty()) << Runs(read);
    EXPECT_TRUE(ReadFile(m, "f") == (truncated == 0 ? std::string() : old));
  }
  EXPECT_EQ(Unmount(&m), 0);
}

// A host swaps a freshly written file into place so that a failed save
// never damages the original: whichever write the store refuses first, a
// swap leaves the source whole and the destination as it was or wholly
// copied, and a swap that answered 0 left the copy.
TEST_F(QelfsS3Test, ASwapThatFailsPartWayLeavesBothFilesWhole) {
  Network::Storage::S3::Testing::RecordingProxy proxy(*server_, "put-limit");
  const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
  const std::string direct = Settings();
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(throughProxy, &m), 0);
  const qelfs_ops_t& ops = *m.ops;
  const std::string a(100000, 'A'), b(100000, 'B');
  std::set<int> failures;
  bool lastSucceeded = false;
  for (int allowed = 0; allowed <= 12; ++allowed) {
    SCOPED_TRACE("PUTs allowed: " + std::to_string(allowed));
    ASSERT_EQ(WriteFile(m, "fa", a), 0);
    ASSERT_EQ(WriteFile(m, "fb", b), 0);
    uint64_t ha = 0, hb = 0;
    ASSERT_EQ(Call(m, ops.open, "fa", uint32_t{QELFS_O_RDWR}, &ha), 0);
    ASSERT_EQ(Call(m, ops.open, "fb", uint32_t{QELFS_O_RDWR}, &hb), 0);
    proxy.LimitPuts(allowed);
    const int swapped = Call(m, ops.swap, ha, hb);
    proxy.LimitPuts(-1);
    EXPECT_EQ(Call(m, ops.close, ha), 0);
    EXPECT_EQ(Call(m, ops.close, hb), 0);
    if (swapped != 0) failures.insert(swapped);
    lastSucceeded = swapped == 0;

    qelfs_mount_t fresh{};
    ASSERT_EQ(Mount(direct, &fresh), 0);
    const std::string source = ReadFile(fresh, "fa");
    const std::string destination = ReadFile(fresh, "fb");
    EXPECT_TRUE(source == a) << "the source: " << Runs(source);
    if (swapped == 0) {
      EXPECT_TRUE(destination == a) << "the destination: " << Runs(destination);
    } else {
      EXPECT_TRUE(destination == a || destination == b) << "swap answered " << swapped
                                                          << "; the destination: " << Runs(destination);
    }
    // The copy's own name goes with it, unless the store also refused the
    // mark its removal writes first.
    for (const std::string& name : List(fresh, "")) {
      if (name != "fa" && name != "fb") {
        EXPECT_EQ(name.rfind(".qelfs-swap-", 0), 0u) << name;
      }
    }
    EXPECT_EQ(Unmount(&fresh), 0);
  }
  EXPECT_FALSE(failures.empty()) << "the store's refusals reached the swap";
  EXPECT_TRUE(lastSucceeded) << "with enough PUTs allowed the swap went through";
  EXPECT_EQ(Unmount(&m), 0);
}

// Two calls that change one name, or a folder and a name directly in it,
// posted at once from one host thread (in both orders) or from two threads
// released together: exactly one answers 0, and a fresh mount shows what
// that one left, as if they had been made one after the other. Before, both
// answered 0: two exclusive creates of one path (and the file could end up
// holding neither writer's bytes), mkdir racing a creation of a file of the
// name or a rename onto it (the store then held the file and the folder
// marker, and listings hid the file), and rmdir racing a rename or a
// creation into the folder (the folder's marker went, yet the file was in
// it).
TEST_F(QelfsS3Test, TwoCallsOnOneNameActAsIfMadeOneAfterTheOther) {
  qelfs_mount_t m{};
  const std::string settings = Settings();
  ASSERT_EQ(Mount(settings, &m), 0);
  const qelfs_ops_t& ops = *m.ops;

  // One of the two calls: `post` sends its request without waiting for it;
  // `carryOn` goes on as a host would once it answered 0.
  struct Racer {
    std::function<void(Answer&)> post;
    std::function<void()> carryOn = [] {};
  };
  // An open that creates `path` and, when it answers 0, writes `bytes` in
  // four appends, syncs and closes.
  auto creation = [&](const char* path, uint32_t flags, const std::string& bytes) {
    auto fh = std::make_shared<uint64_t>(0);
    return Racer{[&, path, flags, fh](Answer& answer) {
                   ops.open(m.handle, path, flags, fh.get(), HostCallback, &answer);
                 },
                 [&, fh, bytes] {
                   for (size_t at = 0; at < bytes.size(); at += bytes.size() / 4) {
                     EXPECT_EQ(Append(m, *fh, bytes.substr(at, bytes.size() / 4)), 0);
                   }
                   EXPECT_EQ(Call(m, ops.sync, *fh), 0);
                   EXPECT_EQ(Call(m, ops.close, *fh), 0);
                 }};
  };
  auto mkdir = [&](const char* path) {
    return Racer{[&, path](Answer& answer) { ops.mkdir(m.handle, path, HostCallback, &answer); }};
  };
  auto rmdir = [&](const char* path) {
    return Racer{[&, path](Answer& answer) { ops.rmdir(m.handle, path, HostCallback, &answer); }};
  };
  auto rename = [&](const char* from, const char* to) {
    return Racer{[&, from, to](Answer& answer) { ops.rename(m.handle, from, to, HostCallback, &answer); }};
  };
  // The keys below the home folder that the store holds.
  auto stored = [&] {
    std::set<std::string> keys;
    for (const std::string& key : peek_->ListObjects(bucket_)) {
      if (key.rfind("home/", 0) == 0 && key != "home/") keys.insert(key.substr(5));
    }
    return keys;
  };
  // Makes the home folder hold just `files` (names and contents) and
  // `folders`.
  auto reset = [&](const std::map<std::string, std::string>& files, const std::vector<std::string>& folders) {
    for (const std::string& key : stored()) {
      if (key.back() != '/') Call(m, ops.unlink, key.c_str());
    }
    for (const std::string& key : stored()) Call(m, ops.rmdir, key.substr(0, key.size() - 1).c_str());
    ASSERT_EQ(stored(), std::set<std::string>());
    for (const std::string& folder : folders) ASSERT_EQ(Call(m, ops.mkdir, folder.c_str()), 0);
    for (const auto& [name, bytes] : files) ASSERT_EQ(WriteFile(m, name.c_str(), bytes), 0);
  };

  const std::string one = Pattern(200000, 1), two = Pattern(200000, 2), small = Pattern(1000, 3);
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // before the race
    std::vector<std::string> folders;
    Racer first, second;
    int loser;  // what the call that lost answers; 0: any error
    // What a fresh mount and the store show when the first or the second won.
    std::function<void(qelfs_mount_t& fresh, bool firstWon)> check;
  };
  const uint32_t exclusive = QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_EXCLUSIVE | QELFS_O_APPEND;
  const uint32_t create = QELFS_O_WRITE | QELFS_O_CREATE | QELFS_O_APPEND;
  auto holdsFile = [&](qelfs_mount_t& fresh, const char* name, const std::string& bytes) {
    EXPECT_TRUE(ReadFile(fresh, name) == bytes) << name;
    EXPECT_EQ(stored().count(std::string(name) + "/"), 0u) << "no folder marker beside the file " << name;
  };
  auto holdsFolder = [&](qelfs_mount_t& fresh, const char* name) {
    EXPECT_EQ(stored().count(name), 0u) << "no file beside the folder " << name;
    EXPECT_EQ(stored().count(std::string(name) + "/"), 1u) << "the folder's marker";
    uint64_t dh = 0;
    EXPECT_EQ(Call(fresh, fresh.ops->opendir, name, &dh), 0);
    EXPECT_EQ(Call(fresh, fresh.ops->closedir, dh), 0);
  };
  const std::vector<Case> cases = {
      {"two exclusive creates", {}, {}, creation("x", exclusive, one), creation("x", exclusive, two), QELFS_E_EXISTS,
       [&](qelfs_mount_t& fresh, bool firstWon) { holdsFile(fresh, "x", firstWon ? one : two); }},
      {"mkdir and a creation of the name", {}, {}, mkdir("n"), creation("n", create, small), 0,
       [&](qelfs_mount_t& fresh, bool firstWon) {
         if (firstWon) {
           holdsFolder(fresh, "n");
         } else {
           holdsFile(fresh, "n", small);
         }
       }},
      {"a rename onto a name and mkdir of it", {{"s", small}}, {}, rename("s", "t"), mkdir("t"), 0,
       [&](qelfs_mount_t& fresh, bool firstWon) {
         if (firstWon) {
           holdsFile(fresh, "t", small);
         } else {
           holdsFolder(fresh, "t");
           EXPECT_TRUE(ReadFile(fresh, "s") == small);
         }
       }},
      {"rmdir and a rename into the folder", {{"s", small}}, {"d"}, rmdir("d"), rename("s", "d/f"), 0,
       [&](qelfs_mount_t& fresh, bool firstWon) {
         if (firstWon) {
           EXPECT_EQ(stored(), std::set<std::string>{"s"});
         } else {
           EXPECT_EQ(stored(), (std::set<std::string>{"d/", "d/f"}));
           EXPECT_TRUE(ReadFile(fresh, "d/f") == small);
         }
       }},
      {"rmdir and a creation in the folder", {}, {"d"}, rmdir("d"), creation("d/f", create, small), 0,
       [&](qelfs_mount_t& fresh, bool firstWon) {
         if (firstWon) {
           EXPECT_EQ(stored(), std::set<std::string>());
         } else {
           EXPECT_EQ(stored(), (std::set<std::string>{"d/", "d/f"}));
           EXPECT_TRUE(ReadFile(fresh, "d/f") == small);
         }
       }},
  };
  for (const Case& race : cases) {
    // Posted from one thread with the first call first, then the second
    // first; then twice from two threads.
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(std::string(race.what) + ", round " + std::to_string(round));
      reset(race.files, race.folders);
      if (HasFatalFailure()) return;
      Answer answers[2];
      const Racer* racers[2] = {&race.first, &race.second};
      if (round == 0) {
        race.first.post(answers[0]);
        race.second.post(answers[1]);
      } else if (round == 1) {
        race.second.post(answers[1]);
        race.first.post(answers[0]);
      } else {
        RunTogether({[&] { race.first.post(answers[0]); }, [&] { race.second.post(answers[1]); }});
      }
      int status[2];
      for (int i = 0; i < 2; ++i) {
        status[i] = Await(answers[i]);
        if (status[i] == 0) racers[i]->carryOn();
      }
      if ((status[0] == 0) == (status[1] == 0)) {
        ADD_FAILURE() << "exactly one answers 0; they answered " << status[0] << " and " << status[1];
        continue;
      }
      if (race.loser != 0) {
        EXPECT_EQ(status[0] == 0 ? status[1] : status[0], race.loser);
      }
      qelfs_mount_t fresh{};
      ASSERT_EQ(Mount(settings, &fresh), 0);
      race.check(fresh, status[0] == 0);
      EXPECT_EQ(Unmount(&fresh), 0);
    }
  }
  EXPECT_EQ(Unmount(&m), 0);
}

// While the process exits, host threads still calling with a null mount
// handle or one whose mount has ended are answered (on their own thread if
// the library has none left), and the process ends with main's status.
TEST_F(QelfsS3Test, RefusedCallsWhileTheProcessExitsLeaveItsExitStatusAlone) {
  const std::string settings = Settings();
  // Threads are still inside the library when the leak check would run.
  char asanOptions[] = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
  std::vector<char*> environment{asanOptions};
  for (char** variable = environ; *variable; ++variable) {
    if (std::strncmp(*variable, "ASAN_OPTIONS=", 13) != 0) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    char program[] = QEL_EXIT_HOST;
    char library[] = QEL_SHARED_LIBRARY;
    char* arguments[] = {program, library, const_cast<char*>(settings.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

}  // namespace
