// Stored files when the store fails: a fault proxy (fault_proxy.py) in front
// of the local S3 server answers chosen requests with errors, cuts bodies
// short, or holds a request while a child process doing the operation is
// killed, after which the file is opened again. Skipped without Swift.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/common/error_codes.h"
#include "core/network/storage/common/rest/file_properties.h"
#include "support/scripted_server.h"
#include "tests/network/storage/common/rest/rest_file_fixture.h"

extern char** environ;

namespace Network::Storage::Testing {
namespace {

class FaultProxy : public ::Testing::ScriptedServerProcess {
 public:
  FaultProxy(const std::string& upstream, const std::string& rule, const std::string& marker = "")
      : ScriptedServerProcess("tests/network/storage/common/rest/fault_proxy.py",
                              marker.empty() ? std::vector<std::string>{upstream, rule}
                                             : std::vector<std::string>{upstream, rule, marker}) {}
};

class RestFileFaultTest : public RestFileTest {
 protected:
  // A file of `size` bytes in chunks of 1 MiB, written past the proxy.
  std::vector<uint8_t> Write(const std::string& key, uint64_t size, uint32_t seed) {
    Store store(*server_, Settings(1, 0, kMiB));
    std::vector<uint8_t> data = Pattern(size, seed);
    std::shared_ptr<RestFile> file = store.Open(bucket_, key);
    file->Append(data.data(), data.size());
    file->Flush();
    return data;
  }

  std::string ChunkSet(const std::string& key) {
    Store store(*server_, Settings(1, 0));
    return store.Open(bucket_, key, 0, false)->GetProperties()->GetChunks().substr(bucket_.size() + 1);
  }
};

TEST_F(RestFileFaultTest, AFailedChunkUploadFailsEveryLaterAppendAndFlush) {
  for (uint32_t writes : {0u, 1u, 4u}) {
    SCOPED_TRACE(writes);
    Guarded([&] {
      FaultProxy proxy(server_->Endpoint(), "fail500:PUT:/0000000000100000");
      Store store(*server_, Settings(writes, 0, kMiB), proxy.Host());
      const std::string key = "failing-" + std::to_string(writes);
      std::vector<uint8_t> data = Pattern(3 * kMiB, 43);
      std::shared_ptr<RestFile> file = store.Open(bucket_, key);
      const uint32_t status500 = 0x2800000 | 500;
      uint32_t appended = ErrorCode([&] { file->Append(data.data(), data.size()); });
      // Synchronous uploads fail inside Append; others at the next call.
      EXPECT_TRUE(appended == status500 || (writes > 0 && appended == 0)) << appended;
      EXPECT_EQ(ErrorCode([&] { file->Flush(); }), status500);
      EXPECT_EQ(ErrorCode([&] { file->Append(data.data(), 1); }), status500);
      EXPECT_EQ(ErrorCode([&] { file->Flush(); }), status500);
      // The size of the lost bytes was never recorded.
      EXPECT_NE(Field(Head(key), "vorlanesize"), std::to_string(data.size()));
    });
  }
}

TEST_F(RestFileFaultTest, ReadFaultsAreErrorsNeverWrongBytes) {
  Guarded([&] {
    const uint64_t size = 2 * kMiB + 100;
    Write("source", size, 47);
    const std::string chunk = "/" + ChunkSet("source") + "/0000000000100000";
    for (const char* kind : {"fail500", "short"}) {
      for (uint32_t reads : {0u, 4u}) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(reads));
        FaultProxy proxy(server_->Endpoint(), std::string(kind) + ":GET:" + chunk);
        Store store(*server_, Settings(1, reads), proxy.Host());
        std::shared_ptr<RestFile> file = store.Open(bucket_, "source");
        EXPECT_NE(ErrorCode([&] { ReadAll(*file, size, kMiB / 2); }), 0u);
      }
    }
  });
}

// Answers to the listing or the deletion of a file's chunk set. Those that
// say no set can be there (a bucket refused outright or elsewhere, told by
// the error's code) end the removal; those that may pass, among them the
// same statuses with another code, report their error, and the next open,
// past the proxy, finishes the removal.
TEST_F(RestFileFaultTest, ARemovalEndsUnlessTheChunkSetsAnswerMayPass) {
  const uint32_t finished = 0, transport = 1;
  const struct {
    const char* rule;
    uint32_t status;
  } cases[] = {
      {"fail400-InvalidBucketName:GET", finished},
      {"fail403-AccessDenied:GET", finished},
      {"fail403-AllAccessDisabled:POST", finished},
      {"fail301:GET", finished},
      {"fail400:GET", 0x2800000 | 400},
      {"fail403-RequestTimeTooSkewed:GET", 0x2800000 | 403},
      {"fail403-RequestTimeTooSkewed:POST", 0x2800000 | 403},
      {"fail400-RequestTimeout:POST", 0x2800000 | 400},
      {"fail500:GET", 0x2800000 | 500},
      {"fail429:GET", 0x2800000 | 429},
      {"fail408:POST", 0x2800000 | 408},
      {"short:GET", transport},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    Guarded([&] {
      const std::string key = "removed-" + std::to_string(row++);
      Write(key, 2 * kMiB + 7, 83);
      const std::string set = ChunkSet(key);
      FaultProxy proxy(server_->Endpoint(), std::string(c.rule) + ":/" + bucket_);
      Store store(*server_, Settings(1, 0), proxy.Host());
      const uint32_t status = ErrorCode([&] { store.Open(bucket_, key)->Remove(); });
      if (c.status == finished) {
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(Field(Head(key), "status"), "404");
        return;
      }
      if (c.status == transport) {
        EXPECT_NE(status, 0u);
        EXPECT_EQ(status & 0xFFFF0000u, 0x2260000u) << std::hex << status;
      } else {
        EXPECT_EQ(status, c.status) << std::hex << status;
      }
      EXPECT_EQ(Field(Head(key), "vorlanetodelete"), "1");
      Store direct(*server_, Settings(1, 0));
      EXPECT_EQ(ErrorCode([&] { direct.Open(bucket_, key)->GetSize(); }),
                Common::FileError::kNotFound.code);
      EXPECT_EQ(Field(Head(key), "status"), "404");
      EXPECT_TRUE(List(bucket_, set + "/").empty());
    });
  }
}

// --- Crashes: the child side ---

// Runs one operation for a crash test when QEL_REST_FILE_CHILD names it
// ("remove|truncate|rename <endpoint> <bucket> <key> [<new key>]"); the
// parent kills this process while the proxy holds one of its requests.
TEST(RestFileCrashChild, Run) {
  const char* job = getenv("QEL_REST_FILE_CHILD");
  if (!job) GTEST_SKIP() << "only as the child of a crash test";
  char operation[16], endpoint[128], bucket[128], key[128], target[128] = "";
  ASSERT_GE(sscanf(job, "%15s %127s %127s %127s %127s", operation, endpoint, bucket, key, target),
            4);
  Store store(endpoint, getenv("QEL_CHECK_ACCESS_KEY"), getenv("QEL_CHECK_SECRET_KEY"),
              getenv("QEL_CHECK_REGION"), ClientSettings());
  std::shared_ptr<RestFile> file = store.Open(bucket, key);
  if (std::string(operation) == "remove") file->Remove();
  if (std::string(operation) == "truncate") file->Truncate();
  if (std::string(operation) == "rename") file->Rename(bucket, target);
  ADD_FAILURE() << "the operation ended although the proxy holds one of its requests";
}

// --- Crashes: the parent side ---

class RestFileCrashTest : public RestFileFaultTest {
 protected:
  // Starts the child on `job` behind a proxy holding the request the rule
  // names, waits until the request is held, and kills the child.
  void CrashDuring(const std::string& rule, const std::string& job) {
    const std::string marker = ::testing::TempDir() + "/rest_file_held_" + std::to_string(getpid());
    unlink(marker.c_str());
    FaultProxy proxy(server_->Endpoint(), rule, marker);
    Independent(*server_, "list " + bucket_ + " none");  // exports the credentials
    const std::string child = "QEL_REST_FILE_CHILD=" + job.substr(0, job.find(' ')) + " " +
                              proxy.Host() + job.substr(job.find(' '));
    std::vector<std::string> environment{child};
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=RestFileCrashChild.Run";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    struct stat held;
    bool reached = false;
    for (int i = 0; i < 3000 && !reached; ++i) {
      reached = stat(marker.c_str(), &held) == 0;
      if (!reached) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // ended early
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    unlink(marker.c_str());
    ASSERT_TRUE(reached) << "the child never reached " << rule;
  }
};

TEST_F(RestFileCrashTest, AnInterruptedRemovalIsFinishedByTheNextOpen) {
  Guarded([&] {
    Write("victim", 2 * kMiB + 7, 53);
    const std::string set = ChunkSet("victim");
    // Killed after the chunks went, before the head's DELETE.
    CrashDuring("hold:DELETE:/" + bucket_ + "/victim", "remove " + bucket_ + " victim");
    EXPECT_TRUE(List(bucket_, set + "/").empty());
    Store store(*server_, Settings(1, 0));
    EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, "victim")->GetSize(); }),
              Common::FileError::kNotFound.code);
    EXPECT_EQ(Field(Head("victim"), "status"), "404");
  });
}

TEST_F(RestFileCrashTest, AnInterruptedTruncationLeavesAnEmptyFile) {
  Guarded([&] {
    Write("shrinking", 3 * kMiB, 59);
    const std::string set = ChunkSet("shrinking");
    // Killed after the empty head was written, while deleting the old chunks.
    CrashDuring("hold:POST:/" + bucket_, "truncate " + bucket_ + " shrinking");
    Store store(*server_, Settings(1, 0));
    std::shared_ptr<RestFile> file = store.Open(bucket_, "shrinking");
    EXPECT_EQ(file->GetSize(), 0u);
    EXPECT_TRUE(List(bucket_, set + "/").empty());
  });
}

TEST_F(RestFileCrashTest, AnInterruptedRenameIsFinishedByTheNextOpen) {
  Guarded([&] {
    std::vector<uint8_t> source = Write("old-name", 2 * kMiB + 11, 61);
    Write("new-name", 2 * kMiB, 67);
    const std::string replaced = ChunkSet("new-name"), moved = ChunkSet("old-name");
    // Killed after the head was copied, before the source head's DELETE.
    CrashDuring("hold:DELETE:/" + bucket_ + "/old-name",
                "rename " + bucket_ + " old-name new-name");
    const std::string old = Head("old-name"), copy = Head("new-name");
    EXPECT_EQ(Field(old, "vorlanecopyto"), bucket_ + "/new-name");
    EXPECT_EQ(Field(copy, "vorlanecopyfrom"), bucket_ + "/old-name");
    EXPECT_EQ(Field(old, "vorlaneoperationid"), Field(copy, "vorlaneoperationid"));
    Store store(*server_, Settings(1, 4));
    // The old name is absent from the first open on; its chunks are the
    // new name's.
    EXPECT_EQ(ErrorCode([&] { store.Open(bucket_, "old-name")->GetSize(); }),
              Common::FileError::kNotFound.code);
    EXPECT_EQ(Field(Head("old-name"), "status"), "404");
    std::shared_ptr<RestFile> file = store.Open(bucket_, "new-name");
    ASSERT_EQ(file->GetSize(), source.size());
    EXPECT_TRUE(ReadAll(*file, source.size(), kMiB) == source);
    // Opening the new name deleted the chunks of the file it replaced and
    // dropped the marks.
    EXPECT_TRUE(List(bucket_, replaced + "/").empty());
    EXPECT_EQ(List(bucket_, moved + "/").size(), 2u);
    const std::string finished = Head("new-name");
    EXPECT_EQ(Field(finished, "vorlanecopyfrom"), "");
    EXPECT_EQ(Field(finished, "vorlaneoperationid"), "");
    EXPECT_EQ(Field(finished, "vorlanechunkstodelete"), "");
  });
}

}  // namespace
}  // namespace Network::Storage::Testing
