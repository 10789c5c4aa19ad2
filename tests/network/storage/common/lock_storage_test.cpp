/*
 * Exercises lock storage over a scratch directory. MakeLockStorage lists the directory for
 * journals whose names start with its owner followed by a guid, skips those another holder keeps
 * locked, removes those whose modification time is past the expiry, and parses the rest. It then
 * adds an empty journal of its own, which stays locked while the storage lives. Lock and Unlock
 * append one tab-separated line per call to that journal, and GetLocks hands out, once, each lock
 * the parsed journals left standing. Results are read from directory entries, from trace lines a
 * capturing sink collects between SetUp and TearDown, and from python3 processes that hold or
 * probe byte locks.
 */
#include "core/network/storage/common/lock_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/trace_capture.h"
#include "core/common/error.h"
#include "core/common/error_codes.h"
#include "core/common/guid.h"
#include "core/common/trace_sink.h"
#include "core/file/unix/posix_dir.h"
#include "core/network/storage/common/task.h"
#include "support/files.h"

// Passed to posix_spawnp so the python3 child runs with this process's environment.
extern char** environ;

// The trace level is read once per process, so it is set before anything runs.
static const int kTraceLevelSet = setenv("ZAV_TRACE_LEVEL", "info", 1);

namespace Network::Storage {
namespace {

// 10 × 60 × 1000 ms; journals aged 11 minutes fall past it, and freshly written ones do not.
constexpr uint64_t kTenMinutes = 600000;
// Matches Open's default owner u"S3-account-", so JournalName() gives names this storage claims as
// its own.
const std::string kOwner = "S3-account-";

std::string NewGuid() {
  Common::Guid guid;
  Common::MakeRandomGuid(guid, 0);
  return Common::GuidToString(guid);
}

// Owner, then a random guid string, then ".lockstorage": the shape kJournalPattern checks.
std::string JournalName(const std::string& owner = kOwner) {
  return owner + NewGuid() + ".lockstorage";
}

// Another process that holds an exclusive lock on the first byte of a file
// until this object goes, as a live mount of another process does.
class ByteLockHolder {
 public:
  // On a pipe failure the constructor returns early with locked_ false, so the ASSERT on locked()
  // stops the test instead of letting it run without a holder.
  explicit ByteLockHolder(const std::string& path) {
    int toChild[2];
    int fromChild[2];
    // O_CLOEXEC keeps the pipe ends out of the child; only the two ends dup2'd onto its stdin and
    // stdout survive there.
    if (pipe2(toChild, O_CLOEXEC) != 0) return;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
      close(toChild[0]);
      close(toChild[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // The child takes the first byte without waiting, reports "locked", then blocks reading stdin
    // until it sees end of file, which keeps the lock held.
    const char* script =
        "import fcntl, sys\n"
        "f = open(sys.argv[1], 'r+')\n"
        "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
        "sys.stdout.write('locked\\n')\n"
        "sys.stdout.flush()\n"
        "sys.stdin.read()\n";
    const char* argv[] = {"python3", "-S", "-c", script, path.c_str(), nullptr};
    // If the spawn fails, the read below gets end of file as soon as this process closes its write
    // end, so locked_ ends up false.
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // This process must drop the child's ends; otherwise its own copy of fromChild[1] would keep
    // the read below from ever seeing end of file if the child died.
    close(toChild[0]);
    close(fromChild[1]);
    input_ = toChild[1];
    char answer[7] = {};
    // Reads the six bytes of "locked"; answer has a seventh byte so it stays a terminated string.
    // If lockf raises, the child exits and got is 0.
    ssize_t got = read(fromChild[0], answer, 6);
    close(fromChild[0]);
    locked_ = got == 6 && std::string(answer) == "locked";
  }
  // Closing input_ gives the child end of file, so it exits and its lock goes; waitpid waits for
  // that, so the byte is free before the next step.
  ~ByteLockHolder() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool locked_ = false;
};

// Whether another process can take a shared lock on the first byte now.
bool OtherProcessCanLock(const std::string& path) {
  // lockf without waiting makes python3 exit with an error when the byte is taken, and std::system
  // then returns non-zero.
  const std::string command =
      "python3 -S -c \"import fcntl, sys\nf = open(sys.argv[1])\n"
      "fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, 0)\" '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

class LockStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the scratch directory could not be made; the sink is swapped in only
    // after that check, and TearDown puts the previous one back.
    ASSERT_FALSE(dir_.path().empty());
    previous_ = Common::SetTraceSink(&sink_);
  }
  void TearDown() override { Common::SetTraceSink(previous_); }

  std::shared_ptr<LockStorage> Open(uint64_t expiryMs = kTenMinutes,
                                    const std::u16string& owner = u"S3-account-") {
    return MakeLockStorage(std::make_unique<posix_dir>(dir_.path()), owner, expiryMs);
  }

  // The message part of each trace line so far, after "file:line: ".
  std::vector<std::string> TakeMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : sink_.Take()) {
      // Cuts at the first ": ", so "x.cpp:12: Parsing..." gives "Parsing..."; the colon after the
      // file name has no space after it.
      size_t separator = line.find(": ");
      messages.push_back(separator == std::string::npos ? line : line.substr(separator + 2));
    }
    return messages;
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The entries not in `before`.
  std::vector<std::string> NewEntries(const std::vector<std::string>& before) const {
    std::vector<std::string> added;
    for (const std::string& name : Entries()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    return added;
  }

  void Age(const std::string& name, const char* age) {
    // touch -d sets the modification time, which is what the expiry is judged by.
    const std::string command = "touch -d '" + std::string(age) + "' '" + dir_ / name + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static bool Contains(const std::vector<std::string>& messages, const std::string& text) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }

  Testing::ScratchDir dir_;
  TestTrace::CapturingSink sink_;
  Common::TraceSink* previous_ = nullptr;
};

// Uppercase hex, version nibble 4 and variant nibble 8 to B, as the random guids give.
const std::regex kJournalPattern(
    "S3-account-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.lockstorage");

TEST_F(LockStorageTest, EmptyDirectoryGetsOneEmptyJournalHeldWhileTheStorageLives) {
  auto storage = Open();
  std::vector<std::string> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(std::regex_match(entries[0], kJournalPattern)) << entries[0];
  // The new journal starts empty; a record appears only once Lock or Unlock is called.
  EXPECT_EQ(std::filesystem::file_size(dir_ / entries[0]), 0u);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"Creating lock storage in file '" + entries[0] + "'"});
  EXPECT_TRUE(storage->GetLocks("f").empty());

  // While the storage lives its journal is locked, so a shared lock from another process fails;
  // after reset it succeeds.
  EXPECT_FALSE(OtherProcessCanLock(dir_ / entries[0]));
  storage.reset();
  EXPECT_TRUE(OtherProcessCanLock(dir_ / entries[0]));
  EXPECT_EQ(Entries(), entries) << "the journal stays for a later start-up";
}

// Live journals of other processes, dead ones old and young, other owners'
// journals and other names side by side in one directory.
TEST_F(LockStorageTest, StartUpSkipsLiveJournalsRemovesExpiredOnesAndReadsTheRest) {
  // All records carry the current tick, so the record timestamps alone would keep every journal
  // young; only the file age set below tells them apart.
  const std::string now = std::to_string(GetTickCount());
  const std::string live = JournalName();
  const std::string expired = JournalName();
  const std::string young = JournalName();
  // The suffix differs, yet the messages below show that this journal is parsed as well.
  const std::string otherEnding = kOwner + NewGuid() + ".old";
  const std::string otherOwner = JournalName("S3-other-");
  // 37 digits where a guid should stand, so the name does not match and the journal is left alone.
  const std::string noGuid = kOwner + "0123456789012345678901234567890123456.lockstorage";
  Testing::WriteWhole(dir_ / live, "LOCK\t" + now + "\tlive\ta\n");
  Testing::WriteWhole(dir_ / expired, "LOCK\t" + now + "\texpired\ta\n");
  Testing::WriteWhole(dir_ / young, "LOCK\t" + now + "\tyoung\ta\n");
  Testing::WriteWhole(dir_ / otherEnding, "LOCK\t" + now + "\tending\ta\n");
  Testing::WriteWhole(dir_ / otherOwner, "LOCK\t" + now + "\tother\ta\n");
  Testing::WriteWhole(dir_ / noGuid, "LOCK\t" + now + "\tnoguid\ta\n");
  // The live journal is the oldest of all, yet the other process's lock keeps it from being
  // removed.
  Age(live, "20 minutes ago");
  Age(expired, "11 minutes ago");
  Age(otherOwner, "11 minutes ago");
  Age(noGuid, "11 minutes ago");
  const std::vector<std::string> before = Entries();

  ByteLockHolder holder(dir_ / live);
  ASSERT_TRUE(holder.locked());
  auto storage = Open();

  std::vector<std::string> messages = TakeMessages();
  // A skipped live journal is traced as "file '<name>': " followed by the failure text.
  EXPECT_TRUE(Contains(messages, "file '" + live + "': ")) << "live journal skipped with a trace";
  EXPECT_TRUE(Contains(messages, "Removing expired file '" + expired + "'"));
  EXPECT_TRUE(Contains(messages, "Parsing lock storage '" + young + "'"));
  EXPECT_TRUE(Contains(messages, "Parsing lock storage '" + otherEnding + "'"));
  EXPECT_FALSE(Contains(messages, otherOwner));
  EXPECT_FALSE(Contains(messages, noGuid));

  // What is left is the original entries without the expired journal, plus exactly one new journal
  // of this storage.
  std::vector<std::string> expectedLeft = before;
  expectedLeft.erase(std::find(expectedLeft.begin(), expectedLeft.end(), expired));
  std::vector<std::string> added = NewEntries(before);
  ASSERT_EQ(added.size(), 1u);
  expectedLeft.push_back(added[0]);
  std::sort(expectedLeft.begin(), expectedLeft.end());
  EXPECT_EQ(Entries(), expectedLeft);

  EXPECT_EQ(storage->GetLocks("young"), std::vector<std::string>{"a"});
  EXPECT_EQ(storage->GetLocks("ending"), std::vector<std::string>{"a"});
  // The live journal was skipped, the expired one removed, and the other two never matched, so
  // none of them supplies a lock.
  for (const char* file : {"live", "expired", "other", "noguid"}) {
    EXPECT_TRUE(storage->GetLocks(file).empty()) << file;
  }
}

// Each case is a set of dead journals; what the parser traced and which
// locks are handed out afterwards.
struct ParseCase {
  const char* name;
  std::vector<std::string> journals;
  // Compared after sorting both sides, so the parser's order does not matter.
  std::vector<std::string> traced;  // in any order
  // The result expected from GetLocks for each file name; each is asked twice to check that locks
  // are handed out once.
  std::map<std::string, std::vector<std::string>> locks;
};

// Timestamps: "Y" stands for one far in the future, always younger than the
// expiry; small numbers are long expired.
std::string Fill(std::string text) {
  static const std::string kYoung = "4102444800000";
  for (size_t at = text.find("Y\t"); at != std::string::npos; at = text.find("Y\t", at))
    text.replace(at, 1, kYoung);
  return text;
}

std::vector<ParseCase> ParseCases() {
  const std::string got = "Got entry: command=";
  const std::string record = "LOCK\tY\tf\t";
  // Fill(record) is 4 + 1 + 13 + 1 + 1 + 1 = 21 bytes, so the id takes 4075 and the line without
  // its LF is 4096.
  const std::string id4096(4096 - Fill(record).size(), 'i');  // the line is 4096 bytes
  const std::string line1(70000, 'x');
  const std::string line3(2 * 65536 - 2 - (70000 + 1 + 1 + 1), 'y');
  // Cases show that an UNLOCK cancels a LOCK whatever their timestamps, that the latest LOCK of a
  // pair decides expiry, and that a bad line is traced and skipped while the lines after it are
  // still read.
  return {
      {"one lock", {"LOCK\tY\tf\ta\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'"}, {{"f", {"a"}}}},
      {"an unfinished last line is ignored", {"LOCK\tY\tf\ta\nLOCK\tY\tf\tb"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'"}, {{"f", {"a"}}}},
      {"an older unlock still cancels", {"LOCK\tY\tf\ta\nUNLOCK\t50\tf\ta\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'",
        got + "UNLOCK, timestamp=50, name='f', value='a'"},
       {{"f", {}}}},
      {"an unlock in another journal cancels", {"LOCK\tY\tf\ta\n", "UNLOCK\t50\tf\ta\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'",
        got + "UNLOCK, timestamp=50, name='f', value='a'"},
       {{"f", {}}}},
      {"the latest lock counts across journals", {"LOCK\t100\tf\ta\n", "LOCK\tY\tf\ta\n"},
       {got + "LOCK, timestamp=100, name='f', value='a'",
        got + "LOCK, timestamp=4102444800000, name='f', value='a'"},
       {{"f", {"a"}}}},
      {"an older lock after a young one", {"LOCK\tY\tf\ta\nLOCK\t100\tf\ta\nLOCK\t100\tf\tb\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'",
        got + "LOCK, timestamp=100, name='f', value='a'",
        got + "LOCK, timestamp=100, name='f', value='b'"},
       {{"f", {"a"}}}},
      {"extra pieces are ignored", {"LOCK\tY\tf\ta\textra\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'"}, {{"f", {"a"}}}},
      {"three pieces", {"LOCK\tY\tf\n"}, {"Wrong amount of arguments (2) in LOCK command"},
       {{"f", {}}}},
      {"command alone", {"UNLOCK\n"}, {"Wrong amount of arguments (0) in UNLOCK command"}, {}},
      {"unknown commands", {"LOCKED\tY\tf\ta\nlock\tY\tf\ta\n\tY\tf\ta\n"},
       {"Unknown entry 'LOCKED'", "Unknown entry 'lock'", "Unknown entry ''"}, {{"f", {}}}},
      {"empty line", {"\nLOCK\tY\tf\ta\n"},
       {"Line is empty", got + "LOCK, timestamp=4102444800000, name='f', value='a'"},
       {{"f", {"a"}}}},
      {"bad timestamps", {"LOCK\t-5\tf\ta\nUNLOCK\t12x\tf\ta\nLOCK\t\tf\ta\n"},
       {"Invalid timestamp '-5' in LOCK command", "Invalid timestamp '12x' in UNLOCK command",
        "Invalid timestamp '' in LOCK command"},
       {{"f", {}}}},
      {"the number reader's hexadecimal form", {"LOCK\t0x1F\tf\ta\n"},
       {got + "LOCK, timestamp=31, name='f', value='a'"}, {{"f", {}}}},
      {"empty names", {"LOCK\tY\t\ta\nUNLOCK\tY\tf\t\n"},
       {"Empty file name in LOCK command", "Empty lock ID value in UNLOCK command"}, {}},
      {"unlock of an unknown file", {"UNLOCK\tY\tg\ta\n"},
       {got + "UNLOCK, timestamp=4102444800000, name='g', value='a'",
        "Unable to process unlock: nothing is known about file 'g'"},
       {{"g", {}}}},
      {"unlock of an unknown lock", {"LOCK\tY\tf\ta\nUNLOCK\tY\tf\tb\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='a'",
        got + "UNLOCK, timestamp=4102444800000, name='f', value='b'",
        "Unable to process unlock: nothing is known about lock 'b', file 'f'"},
       {{"f", {"a"}}}},
      {"a line of 4096 bytes is read", {record + id4096 + "\n"},
       {got + "LOCK, timestamp=4102444800000, name='f', value='" + id4096 + "'"},
       {{"f", {id4096}}}},
      {"a line of 4097 bytes is not", {record + id4096 + "i\nLOCK\tY\tf\ta\n"},
       {"Line #1 is too long (4097 bytes), skipped",
        got + "LOCK, timestamp=4102444800000, name='f', value='a'"},
       {{"f", {"a"}}}},
      // Line 1 spans the first block end, line 3 ends just before the second,
      // and the record of line 4 starts two bytes before it.
      {"lines across read blocks",
       {line1 + "\n\n" + line3 + "\nLOCK\tY\tf\tc\nLOCK\tY\tf\tb\n"},
       {"Line #1 is too long (70000 bytes), skipped", "Line is empty",
        "Line #3 is too long (61067 bytes), skipped",
        got + "LOCK, timestamp=4102444800000, name='f', value='c'",
        got + "LOCK, timestamp=4102444800000, name='f', value='b'"},
       {{"f", {"b", "c"}}}},
  };
}

// Open takes this value as its expiry, so the journals written just now stay, while records
// stamped 50 or 100 count as expired.
TEST_F(LockStorageTest, RecordParser) {
  // Far enough back that the small timestamps expire and no journal does.
  const uint64_t expiry = static_cast<uint64_t>(GetTickCount()) - 1000000;
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory, so the journals of earlier cases, including the
    // one each storage created, are not read again.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    for (const std::string& journal : c.journals) Testing::WriteWhole(dir_ / JournalName(), Fill(journal));
    auto storage = Open(expiry);

    std::vector<std::string> traced;
    // The parse and create traces are dropped because their number follows the count of journals,
    // not the records.
    for (const std::string& message : TakeMessages()) {
      if (message.rfind("Parsing lock storage", 0) != 0 &&
          message.rfind("Creating lock storage", 0) != 0)
        traced.push_back(message);
    }
    std::vector<std::string> expected = c.traced;
    // Trace lines are cut at 4 KiB; the start of each says enough.
    for (std::string& message : traced) message.resize(std::min<size_t>(message.size(), 200));
    for (std::string& message : expected) message.resize(std::min<size_t>(message.size(), 200));
    std::sort(traced.begin(), traced.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(traced, expected);
    for (const auto& [file, ids] : c.locks) {
      EXPECT_EQ(storage->GetLocks(file), ids) << file;
      // The first call hands the locks out; a second call finds none.
      EXPECT_TRUE(storage->GetLocks(file).empty()) << file << ": handed out twice";
    }
  }
}

TEST_F(LockStorageTest, StorageObjectsOfOneProcessSeeEachOtherAsLive) {
  auto first = Open();
  // id-1 stays locked and id-2 is cancelled, so a later reader should get only id-1.
  ASSERT_EQ(first->Lock("folder/file", "id-1"), Common::kNoError);
  ASSERT_EQ(first->Lock("folder/file", "id-2"), Common::kNoError);
  ASSERT_EQ(first->Unlock("folder/file", "id-2"), Common::kNoError);
  const std::string firstJournal = Entries()[0];
  TakeMessages();

  auto second = Open();
  std::vector<std::string> messages = TakeMessages();
  // A second storage in the same process treats the first one's journal as live, although no other
  // process is involved.
  EXPECT_TRUE(Contains(messages, "file '" + firstJournal + "': ")) << "skipped as live";
  EXPECT_FALSE(Contains(messages, "Parsing lock storage"));
  EXPECT_TRUE(second->GetLocks("folder/file").empty());
  EXPECT_EQ(Entries().size(), 2u);

  first.reset();
  auto third = Open();
  messages = TakeMessages();
  EXPECT_TRUE(Contains(messages, "Parsing lock storage '" + firstJournal + "'"));
  // Once first is gone its journal is read; second's journal stays live, so only id-1 comes back,
  // and three journals now exist.
  EXPECT_EQ(third->GetLocks("folder/file"), std::vector<std::string>{"id-1"});
  EXPECT_EQ(Entries().size(), 3u);
}

TEST_F(LockStorageTest, RecordsUpTo4095BytesAreWrittenLongerOnesAndForgingNamesRefused) {
  auto storage = Open();
  const std::string journal = dir_ / Entries()[0];
  const std::string lockId = "id";
  // "LOCK" TAB timestamp TAB file TAB id LF
  const size_t frame = 4 + 1 + std::to_string(GetTickCount()).size() + 1 + 1 + lockId.size() + 1;
  const std::string fits(4095 - frame, 'f');
  const std::string tooLong(4096 - frame, 'f');

  ASSERT_EQ(storage->Lock(fits, lockId), Common::kNoError);
  // The journal holds only this record, so its size is the record's length.
  EXPECT_EQ(std::filesystem::file_size(journal), 4095u);

  struct Refused {
    const char* name;
    std::string file;
    std::string lockId;
  };
  const Refused refused[] = {
      {"record of 4096 bytes", tooLong, lockId},
      {"TAB in the file", "a\tb", lockId},
      {"LF in the file", "a\nLOCK", lockId},
      {"CR in the lock id", "a", "x\r"},
      {"TAB in the lock id", "a", "x\ty"},
      {"NUL in the file", std::string("a\0b", 3), lockId},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    // Every case is refused with 0x40003 by both Lock and Unlock, and the size check below shows
    // none of them wrote a byte.
    EXPECT_EQ(storage->Lock(r.file, r.lockId).Code(), 0x40003u);
    EXPECT_EQ(storage->Unlock(r.file, r.lockId).Code(), 0x40003u);
  }
  EXPECT_EQ(std::filesystem::file_size(journal), 4095u) << "nothing written";

  storage.reset();
  auto next = Open();
  // A new storage reads the 4095-byte record back from the old journal.
  EXPECT_EQ(next->GetLocks(fits), std::vector<std::string>{lockId});
}

TEST_F(LockStorageTest, RecordsOfConcurrentWritersStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 50;
  {
    auto storage = Open();
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      // storage is captured by reference; all threads are joined before the block ends and storage
      // goes.
      writers.emplace_back([&storage, t] {
        for (int r = 0; r < kRecords; ++r) {
          const std::string id = std::to_string(t) + "-" + std::to_string(r);
          EXPECT_EQ(storage->Lock("f", id), Common::kNoError);
          // Odd r is unlocked again, so the even ids remain: 4 threads × 25 = 100 locks, out of 4
          // × 75 = 300 records.
          if (r % 2) {
            EXPECT_EQ(storage->Unlock("f", id), Common::kNoError);
          }
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  TakeMessages();
  auto reader = Open();
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRecords; r += 2) expected.push_back(std::to_string(t) + "-" + std::to_string(r));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reader->GetLocks("f"), expected);
  // A torn or mixed record would show up as a parser error; only entry, parse and create traces
  // may appear.
  for (const std::string& message : TakeMessages()) {
    EXPECT_TRUE(message.rfind("Got entry: ", 0) == 0 || message.rfind("Parsing", 0) == 0 ||
                message.rfind("Creating", 0) == 0)
        << message;
  }
}

// Without the mapping, "S3-/../../x-" would name a file two levels up.
TEST_F(LockStorageTest, ASlashInTheOwnerStaysInTheLockDirectory) {
  const std::string locks = dir_ / "locks";
  ASSERT_TRUE(std::filesystem::create_directory(locks));
  const std::string stale = "S3-a_b-" + NewGuid() + ".lockstorage";
  Testing::WriteWhole(locks + "/" + stale, "LOCK\t" + std::to_string(GetTickCount()) + "\tf\ta\n");

  // The owner's slash maps to '_', so this storage claims the stale "S3-a_b-" journal and reads
  // its lock.
  auto matching = MakeLockStorage(std::make_unique<posix_dir>(locks), u"S3-a/b-", kTenMinutes);
  EXPECT_EQ(matching->GetLocks("f"), std::vector<std::string>{"a"});
  auto escaping = MakeLockStorage(std::make_unique<posix_dir>(locks), u"S3-/../../x-", kTenMinutes);

  // Nothing appeared above the locks directory, even for the owner with "/../".
  EXPECT_EQ(Entries(), std::vector<std::string>{"locks"});
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(locks)) {
    EXPECT_TRUE(entry.is_regular_file());
    made.push_back(entry.path().filename().string());
  }
  std::sort(made.begin(), made.end());
  ASSERT_EQ(made.size(), 3u);
  // Sorted, "S3-_" comes before "S3-a" because '_' sorts below 'a'; the stale journal stays
  // because it is young.
  EXPECT_EQ(made[0].rfind("S3-_.._.._x-", 0), 0u) << made[0];
  EXPECT_EQ(made[1].rfind("S3-a_b-", 0), 0u) << made[1];
  EXPECT_EQ(made[2].rfind("S3-a_b-", 0), 0u) << made[2];
}

TEST_F(LockStorageTest, ALockDirectoryThatCannotBeListedFailsTheStart) {
  const std::string missing = dir_ / "missing";
  try {
    MakeLockStorage(std::make_unique<posix_dir>(missing), u"S3-", kTenMinutes);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    // Listing fails with 0x40011 and MakeLockStorage throws.
    EXPECT_EQ(error.Code(), 0x40011u);
  }
  EXPECT_TRUE(Contains(TakeMessages(), "Unable to get iterator over lock directory: "));
  // The failed start does not create the missing directory.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(LockStorageTest, AJournalThatCannotBeCreatedFailsTheStart) {
  // Root ignores the permission bits, so the create would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  // Read and search only: listing works, but no new file can be made.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_exec);
  try {
    Open();
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x40014u) << "the directory's own error";
  }
  // Restored before the checks so Entries() and the scratch directory's removal can still work.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(Contains(TakeMessages(), "Failed to create lock storage: "));
  EXPECT_TRUE(Entries().empty());
}

// A write cut short by a full disk (here the file-size limit) must not leave
// a piece of a record that the next record's line would complete.
TEST_F(LockStorageTest, AShortWriteLeavesNoPieceOfARecord) {
  auto storage = Open();
  const std::string journal = dir_ / Entries()[0];
  ASSERT_EQ(storage->Lock("first", "a"), Common::kNoError);
  const uintmax_t whole = std::filesystem::file_size(journal);

  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Ten bytes more than the file holds, fewer than the "second" record needs, so its write is cut
  // short.
  small.rlim_cur = whole + 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Common::Error full = storage->Lock("second", "b");
  // The old limit is restored before any check, so a failure below cannot leave it in force.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(full.Code(), 0x40004u);
  EXPECT_TRUE(Contains(TakeMessages(), "Failed to store record in lock journal: "));
  // The journal is back at its old size, so the cut-off piece of "second" is gone.
  EXPECT_EQ(std::filesystem::file_size(journal), whole);

  ASSERT_EQ(storage->Lock("third", "c"), Common::kNoError);
  storage.reset();
  const std::string text = Testing::ReadWhole(journal);
  // Two LFs mean that only "first" and "third" are in the journal, each a whole line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.find("second"), std::string::npos);
  auto next = Open();
  EXPECT_EQ(next->GetLocks("first"), std::vector<std::string>{"a"});
  EXPECT_EQ(next->GetLocks("third"), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace Network::Storage
