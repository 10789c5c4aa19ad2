// Renames as a host drives them while the store refuses one of their
// requests, and the readers of a rename left unfinished: a rename answers
// what the store answered to the copy of its head, a call that only reads
// fails only where it needed the refused answer, and a rename that an
// earlier build left unfinished keeps its file's chunks.
#include <string>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

using Network::Storage::S3::Testing::IndependentClient;
using Network::Storage::S3::Testing::RecordingProxy;

constexpr char kOperationId[] = "6B29FC40-CA47-1067-B31D-00DD010662DA";

class QelfsRenameFaultTest : public QelfsS3Test {
 protected:
  // The state an interrupted rename of "old" to "new" leaves, written with
  // another client: "new" is a copy of "old"'s head with the copy-from mark
  // and an operation id, so both name one chunk set. `source` is "marked"
  // (old carries the copy-to mark, as this build leaves it), "unmarked" (as
  // earlier builds left it) or "gone" (the rename deleted it). Returns the
  // file's bytes.
  std::string InterruptedRename(const qelfs_mount_t& m, const std::string& source) {
    // 3 chunks of 64 KiB past the head, the last of 5 bytes.
    const std::string data = Pattern(196613, 3);
    EXPECT_EQ(WriteFile(m, "old", data), 0);
    const std::map<std::string, std::string> head = peek_->HeadObject(bucket_, "home/old");
    std::vector<std::string> metadata;
    const std::string prefix = "x-amz-meta-";
    for (const auto& [name, value] : head) {
      if (name.rfind(prefix, 0) == 0) metadata.push_back(name.substr(prefix.size()) + "=" + value);
    }
    EXPECT_FALSE(head.at("x-amz-meta-vorlanechunks").empty());
    const IndependentClient other(*peek_);
    const std::string bytes = other.Get(bucket_, "home/old");
    EXPECT_EQ(bytes, data.substr(0, 65536));
    auto with = [&](const std::string& mark) {
      std::vector<std::string> all = metadata;
      all.push_back(mark);
      all.push_back(std::string("vorlaneoperationid=") + kOperationId);
      return all;
    };
    other.Put(bucket_, "home/new", bytes, with("vorlanecopyfrom=" + bucket_ + "/home/old"));
    if (source == "marked") other.Put(bucket_, "home/old", bytes, with("vorlanecopyto=" + bucket_ + "/home/new"));
    if (source == "gone") {
      EXPECT_EQ(Testing::S3Independent::Call(peek_->Target(), {"delete", bucket_, "home/old"}).status, 0);
    }
    return data;
  }
};

// Whichever single request of a rename the store refuses, its answer and
// what both names hold agree, in the renaming mount right away and in a
// fresh one: 0 once the store answered the copy of the head to the new
// name with success (the old name is absent, the new one holds the file),
// an error when it refused that copy or was never asked (both names as
// they were). Before, a refusal of the DELETE of the old head, or of the
// write that clears the marks, answered an error although the rename had
// taken effect.
TEST_F(QelfsRenameFaultTest, ARenameAnswersWhatTheStoreAnsweredToItsCopyWhicheverRequestIsRefused) {
  const std::string direct = Settings();
  RecordingProxy proxy(*server_, "refuse-set");
  const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(throughProxy, &m), 0);
  const std::string a = Pattern(200000, 1), b = Pattern(70000, 2), tail(1000, 'T');
  const struct {
    const char* name;
    bool ontoFile;
    bool safe;
  } cases[] = {{"rename to a new name", false, false},
               {"rename onto a file", true, false},
               {"rename_safe to a new name", false, true}};
  int c = 0;
  for (const auto& renameCase : cases) {
    ++c;
    std::set<bool> answers;
    // Up to two requests past the last one the rename sent.
    for (int k = 1, past = 0; past < 3 && k < 100 && !HasFailure(); ++k) {
      SCOPED_TRACE(std::string(renameCase.name) + ", refused request " + std::to_string(k));
      const std::string from = "ra" + std::to_string(c) + "-" + std::to_string(k);
      const std::string to = "rb" + std::to_string(c) + "-" + std::to_string(k);
      ASSERT_EQ(WriteFile(m, from.c_str(), a), 0);
      if (renameCase.ontoFile) {
        ASSERT_EQ(WriteFile(m, to.c_str(), b), 0);
      }
      const size_t refusedBefore = proxy.Refused();
      proxy.RefuseRequests({k});
      const int answer = Call(m, renameCase.safe ? m.ops->rename_safe : m.ops->rename, from.c_str(), to.c_str());
      proxy.RefuseRequests({});
      if (proxy.Refused() == refusedBefore) ++past;
      const bool renamed = answer == 0;
      answers.insert(renamed);
      const std::string wasAtTo = renameCase.ontoFile ? b : "";
      SCOPED_TRACE("the rename answered " + Hex(answer));

      EXPECT_EQ(StatOf(m, from), renamed ? Absent() : Size(a));
      EXPECT_EQ(StatOf(m, to), renamed ? Size(a) : renameCase.ontoFile ? Size(b) : Absent());

      qelfs_mount_t fresh{};
      ASSERT_EQ(Mount(direct, &fresh), 0);
      EXPECT_EQ(StatOf(fresh, from), renamed ? Absent() : Size(a));
      const std::string atTo = ReadFile(fresh, to.c_str());
      if (renamed) {
        EXPECT_TRUE(atTo == a) << Runs(atTo);
        // What the rename left is finished by a call that changes a name:
        // the old name's head goes alone.
        EXPECT_EQ(Call(fresh, fresh.ops->unlink, from.c_str()), QELFS_E_NOT_FOUND);
      } else {
        EXPECT_TRUE(ReadFile(fresh, from.c_str()) == a);
        if (renameCase.ontoFile) {
          EXPECT_TRUE(atTo == b) << Runs(atTo);
        } else {
          EXPECT_TRUE(atTo == "(open failed)") << Runs(atTo);
        }
      }
      // The file takes an append where the answer puts it and reads back whole.
      const std::string& at = renamed ? to : from;
      uint64_t fh = 0;
      EXPECT_EQ(Call(fresh, fresh.ops->open, at.c_str(), uint32_t{QELFS_O_RDWR}, &fh), 0);
      EXPECT_EQ(Append(fresh, fh, tail), 0);
      EXPECT_EQ(Call(fresh, fresh.ops->close, fh), 0);
      EXPECT_TRUE(ReadFile(fresh, at.c_str()) == a + tail);
      EXPECT_EQ(Unmount(&fresh), 0);
    }
    EXPECT_EQ(answers.size(), 2u) << "the refusals reached the answer both ways";
  }
  EXPECT_EQ(Unmount(&m), 0);
}

// The store makes the copy of the head but answers it with success and an
// empty body, without the result that names the copy's entity tag: an
// answer lost, which tells nothing, so the rename and the swap answer an
// error, and neither loses the file nor deletes what either head may name.
// What the store holds, the copy at the new name, is what a fresh mount
// reads. Before, the swap removed its copy, whose chunks the destination
// then named.
TEST_F(QelfsRenameFaultTest, ACopyAnsweredWithoutItsResultCannotBeTold) {
  RecordingProxy proxy(*server_, "copy-without-etag");
  const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
  const std::string direct = Settings();
  qelfs_mount_t m{}, fresh{};
  ASSERT_EQ(Mount(throughProxy, &m), 0);
  const std::string a = Pattern(200000, 1), b = Pattern(70000, 2);

  ASSERT_EQ(WriteFile(m, "ra", a), 0);
  EXPECT_NE(Call(m, m.ops->rename, "ra", "rb"), 0);
  EXPECT_EQ(StatOf(m, "ra"), Absent());
  EXPECT_EQ(StatOf(m, "rb"), Size(a));

  ASSERT_EQ(WriteFile(m, "sa", a), 0);
  ASSERT_EQ(WriteFile(m, "sb", b), 0);
  uint64_t ha = 0, hb = 0;
  ASSERT_EQ(Call(m, m.ops->open, "sa", uint32_t{QELFS_O_RDWR}, &ha), 0);
  ASSERT_EQ(Call(m, m.ops->open, "sb", uint32_t{QELFS_O_RDWR}, &hb), 0);
  EXPECT_NE(Call(m, m.ops->swap, ha, hb), 0);
  Call(m, m.ops->close, ha);
  Call(m, m.ops->close, hb);
  EXPECT_EQ(Unmount(&m), 0);

  ASSERT_EQ(Mount(direct, &fresh), 0);
  EXPECT_EQ(ReadFile(fresh, "ra"), "(open failed)");
  for (const char* name : {"rb", "sa", "sb"}) {
    SCOPED_TRACE(name);
    const std::string back = ReadFile(fresh, name);
    EXPECT_TRUE(back == a) << Runs(back);
  }
  EXPECT_EQ(Unmount(&fresh), 0);
}

// A stat and a read through a handle opened for reading, of the new name
// of an unfinished rename, with each of their requests refused in turn:
// they fail only where they needed the refused answer (the head of the new
// name, a GET of its bytes), and otherwise answer the whole file. They send
// nothing but HEADs and GETs, except the DELETE that ends a rename an
// earlier build left. Before, a refused look at the old name failed them.
TEST_F(QelfsRenameFaultTest, AReaderOfTheNewNameFailsOnlyWhereItNeededTheRefusedAnswer) {
  RecordingProxy proxy(*server_, "refuse-set");
  const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(throughProxy, &m), 0);
  const std::string newHead = "HEAD /" + bucket_ + "/home/new ";
  for (const std::string source : {"marked", "unmarked", "gone"}) {
    for (const bool stat : {true, false}) {
      bool needed = false, notNeeded = false;
      for (int k = 1, past = 0; past < 2 && k < 40 && !HasFailure(); ++k) {
        SCOPED_TRACE("source " + source + (stat ? ", stat" : ", read") + ", refused request " + std::to_string(k));
        const std::string data = InterruptedRename(m, source);
        const size_t before = proxy.Lines().size();
        proxy.RefuseRequests({k});
        std::string answer;
        if (stat) {
          answer = StatOf(m, "new");
        } else {
          answer = ReadFile(m, "new");
          if (answer == data) answer = Size(data);
        }
        proxy.RefuseRequests({});
        const std::vector<std::string> lines = proxy.Lines();
        std::string refused;
        for (size_t i = before; i < lines.size(); ++i) {
          if (RecordingProxy::WasRefused(lines[i])) refused = lines[i];
          const bool deletesOld = lines[i].rfind("DELETE /" + bucket_ + "/home/old ", 0) == 0;
          EXPECT_TRUE(lines[i].rfind("HEAD ", 0) == 0 || lines[i].rfind("GET ", 0) == 0 ||
                      (deletesOld && source == "unmarked"))
              << lines[i];
        }
        if (refused.empty()) {
          ++past;
          EXPECT_EQ(answer, Size(data));
          continue;
        }
        SCOPED_TRACE(refused);
        const bool needs = k == 1 || refused.rfind("GET ", 0) == 0 ||
                           (!stat && refused.rfind(newHead, 0) == 0);
        (needs ? needed : notNeeded) = true;
        if (!needs) {
          EXPECT_EQ(answer, Size(data));
        } else if (k == 1) {
          EXPECT_NE(answer, Size(data));
        } else {
          EXPECT_TRUE(answer == Size(data) || answer.find("failed") != std::string::npos) << Runs(answer);
        }
      }
      EXPECT_TRUE(needed && notNeeded) << "both kinds of request were refused";
    }
  }
  EXPECT_EQ(Unmount(&m), 0);
}

// An earlier build's unfinished rename: "old" unmarked, "new" a marked
// copy of its head. A stat, a read or a writing open of "new", then any
// call that takes "old" away, leaves "new" whole. Before, a stat or read
// of "new" left "old" as it was, and its removal deleted the chunk set
// "new" names: "new" then read none of its bytes.
TEST_F(QelfsRenameFaultTest, AnEarlierBuildsUnfinishedRenameKeepsTheNewNamesChunks) {
  const std::string settings = Settings();
  qelfs_mount_t m{};
  ASSERT_EQ(Mount(settings, &m), 0);
  const std::map<std::string, std::function<int()>> firsts{
      {"stat", [&] {
         qelfs_stat_t st{};
         return Call(m, m.ops->stat, "new", &st);
       }},
      {"read", [&] { return ReadFile(m, "new").size() == 196613 ? 0 : -1; }},
      {"open to write", [&] {
         uint64_t fh = 0;
         const int opened = Call(m, m.ops->open, "new", uint32_t{QELFS_O_RDWR}, &fh);
         return opened != 0 ? opened : Call(m, m.ops->close, fh);
       }}};
  const std::map<std::string, std::function<int()>> thens{
      {"unlink old", [&] { return Call(m, m.ops->unlink, "old"); }},
      {"rename onto old", [&] {
         const int written = WriteFile(m, "other", "other");
         return written != 0 ? written : Call(m, m.ops->rename, "other", "old");
       }},
      {"truncating open of old", [&] { return WriteFile(m, "old", "truncated"); }}};
  for (const auto& [first, firstCall] : firsts) {
    for (const auto& [then, thenCall] : thens) {
      SCOPED_TRACE(first + " of new, then " + then);
      const std::string data = InterruptedRename(m, "unmarked");
      EXPECT_EQ(firstCall(), 0);
      const int status = thenCall();
      // Once the rename is ended, "old" is the name of nothing.
      EXPECT_TRUE(status == 0 || (then == "unlink old" && status == QELFS_E_NOT_FOUND)) << Hex(status);
      qelfs_mount_t fresh{};
      ASSERT_EQ(Mount(settings, &fresh), 0);
      const std::string back = ReadFile(fresh, "new");
      EXPECT_TRUE(back == data) << Runs(back);
      EXPECT_EQ(Unmount(&fresh), 0);
      EXPECT_EQ(Call(m, m.ops->unlink, "new"), 0);
      Call(m, m.ops->unlink, "old");
    }
  }
  // The other order: "old" is removed before anything has looked at "new".
  // Nothing at "old" tells that another head names its chunks, so they go,
  // and "new" answers that it has changed rather than zeros.
  InterruptedRename(m, "unmarked");
  EXPECT_EQ(Call(m, m.ops->unlink, "old"), 0);
  EXPECT_EQ(ReadFile(m, "new"), "(read failed)");
  EXPECT_EQ(Unmount(&m), 0);
}

}  // namespace
