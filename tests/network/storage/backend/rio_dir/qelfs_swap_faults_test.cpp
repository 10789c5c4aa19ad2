// A swap as a host drives it while the store refuses some of its requests,
// or while another call of the host meets the swap's own copy: the swap's
// answer tells what the store answered to the one request that puts the
// copy's head at the destination, and nothing the swap does afterwards
// takes the destination's content away.
#include <string>
#include <vector>

#include "network/storage/backend/rio_dir/qelfs_host_fixture.h"

namespace {

using Network::Storage::S3::Testing::RecordingProxy;

class QelfsSwapFaultTest : public QelfsS3Test {
 protected:
  // "sa" holds A (200,000 bytes), "sb" B (70,000): with 64 KiB chunks both
  // have chunk objects. Both are opened read-write and synced; `refuse`
  // picks the requests of the swap the store refuses, then the handles are
  // read, appended to, synced and closed, and a fresh mount checks that
  // both files and both handles match the swap's answer. Returns the answer.
  int SwapAndCheck(qelfs_mount_t& m, const std::string& direct, const std::function<void()>& refuse,
                   const std::function<void()>& heal) {
    const std::string a = Pattern(200000, 1), b = Pattern(70000, 2);
    const std::string z(1000, 'Z'), y(1000, 'Y');
    const qelfs_ops_t& ops = *m.ops;
    EXPECT_EQ(WriteFile(m, "sa", a), 0);
    EXPECT_EQ(WriteFile(m, "sb", b), 0);
    uint64_t ha = 0, hb = 0;
    EXPECT_EQ(Call(m, ops.open, "sa", uint32_t{QELFS_O_RDWR}, &ha), 0);
    EXPECT_EQ(Call(m, ops.open, "sb", uint32_t{QELFS_O_RDWR}, &hb), 0);
    EXPECT_EQ(Call(m, ops.sync, ha), 0);
    EXPECT_EQ(Call(m, ops.sync, hb), 0);
    refuse();
    const int swapped = Call(m, ops.swap, ha, hb);
    heal();

    // What each handle names, and what that file holds, by the answer.
    const bool exchanged = swapped == 0;
    std::map<std::string, std::string> expected{{"sa", a}, {"sb", exchanged ? a : b}};
    const std::string readA = ReadAt(m, ha, 0, 300000), readB = ReadAt(m, hb, 0, 300000);
    const int appendedA = Append(m, ha, z), appendedB = Append(m, hb, y);
    const int syncedA = Call(m, ops.sync, ha), syncedB = Call(m, ops.sync, hb);
    const int closedA = Call(m, ops.close, ha), closedB = Call(m, ops.close, hb);
    const struct {
      const char* name;
      const char* named;
      const std::string& read;
      int appended, synced, closed;
      const std::string& tail;
    } handles[] = {{"ha", exchanged ? "sb" : "sa", readA, appendedA, syncedA, closedA, z},
                   {"hb", exchanged ? "sa" : "sb", readB, appendedB, syncedB, closedB, y}};
    for (const auto& handle : handles) {
      SCOPED_TRACE(std::string(handle.name) + " after a swap that answered " + std::to_string(swapped));
      if (handle.read == "(read failed)") {
        // A handle that could not be opened again where the answer puts it
        // fails every request; its close still ends it.
        EXPECT_NE(handle.appended, 0);
        EXPECT_NE(handle.synced, 0);
        continue;
      }
      EXPECT_TRUE(handle.read == expected[handle.named])
          << "read " << Runs(handle.read) << " from " << handle.named;
      EXPECT_EQ(handle.appended, 0);
      EXPECT_EQ(handle.synced, 0);
      EXPECT_EQ(handle.closed, 0);
      expected[handle.named] += handle.tail;
    }

    qelfs_mount_t fresh{};
    EXPECT_EQ(Mount(direct, &fresh), 0);
    // The copy's name is the leftover of the swap's rename at most: taking
    // it away never touches the destination.
    for (const std::string& name : List(fresh, "")) {
      if (name == "sa" || name == "sb") continue;
      EXPECT_EQ(name.rfind(".qelfs-swap-", 0), 0u) << name;
      const int unlinked = Call(fresh, fresh.ops->unlink, name.c_str());
      EXPECT_TRUE(unlinked == 0 || unlinked == QELFS_E_NOT_FOUND) << unlinked;
    }
    for (const char* name : {"sa", "sb"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(ReadFile(fresh, name) == expected[name])
          << "holds " << Runs(ReadFile(fresh, name)) << ", not " << expected[name].size() << " bytes";
      // Both files take an append and read back whole.
      uint64_t fh = 0;
      EXPECT_EQ(Call(fresh, fresh.ops->open, name, uint32_t{QELFS_O_RDWR}, &fh), 0);
      EXPECT_EQ(Append(fresh, fh, std::string(70000, 'X')), 0);
      EXPECT_EQ(Call(fresh, fresh.ops->close, fh), 0);
      EXPECT_TRUE(ReadFile(fresh, name) == expected[name] + std::string(70000, 'X'));
    }
    EXPECT_EQ(Unmount(&fresh), 0);
    return swapped;
  }
};

// Whichever single request of a swap the store refuses, or every request
// from one on, the answer tells the truth about both files and both
// handles: 0 once the store answered the copy of the head over the
// destination with success (the handles name the exchanged paths), an error
// when it refused it or was never asked (each handle names its own). A
// refusal tells what was not done, so a swap never has to fail both handles
// for it. Before, a refusal of every request from the DELETE of the copy's
// own head on answered an error although the destination held the copy.
TEST_F(QelfsSwapFaultTest, ASwapAnswersWhatTheStoreAnsweredToItsCopyWhicheverRequestIsRefused) {
  const std::string direct = Settings();
  for (const std::string mode : {"refuse-one", "refuse-from"}) {
    RecordingProxy proxy(*server_, mode);
    const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(throughProxy, &m), 0);
    std::set<int> answers;
    bool passedTheLastRequest = false;
    for (int k = 1; k <= 200 && !passedTheLastRequest; ++k) {
      SCOPED_TRACE(mode + ", the first refused request: " + std::to_string(k));
      size_t refusedBefore = 0;
      answers.insert(SwapAndCheck(
          m, direct,
          [&] {
            refusedBefore = proxy.Refused();
            proxy.RefuseRequest(k);
          },
          [&] {
            proxy.RefuseRequest(-1);
            passedTheLastRequest = proxy.Refused() == refusedBefore;
          }));
      if (HasFailure()) break;
    }
    EXPECT_TRUE(passedTheLastRequest) << "every request of the swap was refused";
    EXPECT_GT(answers.size(), 1u) << "the refusals reached the swap's answer";
    EXPECT_EQ(Unmount(&m), 0);
    if (HasFailure()) break;
  }
}

// Two refused requests in one swap: one from the request before the copy of
// the head over the destination to the second after it, and one of the
// four that follow it, refused with 403, or with 404 when it is a HEAD.
// Before, a refused DELETE of the copy's own head together with a refused
// HEAD of the destination made the recovery take the destination for
// untouched and delete the chunk set it named: the destination then read
// zeros past its first chunk. (A refusal before that point ends the swap
// as a single one does, and the refusals from a point on cover the rest.)
TEST_F(QelfsSwapFaultTest, TwoRefusedRequestsNeverCostTheDestinationItsContent) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sweep over positions, which the single refusals drive under ThreadSanitizer";
#endif
  const std::string direct = Settings();
  const int kFarthest = 4;
  for (const std::string mode : {"refuse-set", "refuse-set-404-head"}) {
    RecordingProxy proxy(*server_, mode);
    const std::string throughProxy = Settings(EndpointXml(proxy.Host()), "S3Settings", "proxy.xml");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(throughProxy, &m), 0);
    // The requests a clean swap sends, and where its copy over "sb" is.
    size_t before = 0;
    std::vector<std::string> swap;
    ASSERT_EQ(SwapAndCheck(
                  m, direct, [&] { before = proxy.Lines().size(); },
                  [&] {
                    const std::vector<std::string> lines = proxy.Lines();
                    swap.assign(lines.begin() + before, lines.end());
                  }),
              0);
    const int requests = static_cast<int>(swap.size());
    int copy = 0;
    while (copy < requests && swap[copy].rfind("PUT /" + bucket_ + "/home/sb ", 0) != 0) ++copy;
    ASSERT_LT(copy, requests) << "no copy over sb";
    // Requests are numbered from 1: the copy is copy + 1.
    for (int first = std::max(1, copy); first <= std::min(requests - 1, copy + 3) && !HasFailure(); ++first) {
      for (int second = first + 1; second <= std::min(requests, first + kFarthest) && !HasFailure();
           ++second) {
        SCOPED_TRACE(mode + ", refused: " + std::to_string(first) + " and " + std::to_string(second));
        SwapAndCheck(m, direct, [&] { proxy.RefuseRequests({first, second}); }, [&] { proxy.RefuseRequests({}); });
      }
    }
    EXPECT_EQ(Unmount(&m), 0);
  }
}

// The swap's copy shows in listings of the destination's folder while the
// swap runs. A host thread that lists the folder and unlinks, or renames,
// every name it does not know waits for the swap and then finds nothing
// there: the swap's answer and what a fresh mount shows agree. Before, the
// swap answered 0 while the destination kept its old content, and a rename
// moved a partial copy.
TEST_F(QelfsSwapFaultTest, AHostCallOnTheListedCopyWaitsForTheSwap) {
  const std::string settings = Settings();
  const std::string a = Pattern(200000, 5), b = Pattern(70000, 6);
  for (const bool renaming : {false, true}) {
    SCOPED_TRACE(renaming ? "renaming the copy" : "unlinking the copy");
    qelfs_mount_t m{};
    ASSERT_EQ(Mount(settings, &m), 0);
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, changed{0};
    std::thread cleaner([&] {
      for (int n = 0; !done; ++n) {
        for (const std::string& name : List(m, "")) {
          if (name.rfind(".qelfs-swap-", 0) != 0) continue;
          ++seen;
          const std::string moved = "moved-" + std::to_string(n);
          const int status = renaming ? Call(m, m.ops->rename, name.c_str(), moved.c_str())
                                      : Call(m, m.ops->unlink, name.c_str());
          if (status == 0) ++changed;
        }
      }
    });
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(WriteFile(m, "sa", a), 0);
      ASSERT_EQ(WriteFile(m, "sb", b), 0);
      uint64_t ha = 0, hb = 0;
      ASSERT_EQ(Call(m, m.ops->open, "sa", uint32_t{QELFS_O_RDWR}, &ha), 0);
      ASSERT_EQ(Call(m, m.ops->open, "sb", uint32_t{QELFS_O_RDWR}, &hb), 0);
      const int swapped = Call(m, m.ops->swap, ha, hb);
      EXPECT_EQ(Call(m, m.ops->close, ha), 0);
      EXPECT_EQ(Call(m, m.ops->close, hb), 0);
      qelfs_mount_t fresh{};
      ASSERT_EQ(Mount(settings, &fresh), 0);
      EXPECT_TRUE(ReadFile(fresh, "sb") == (swapped == 0 ? a : b))
          << "the swap answered " << swapped << "; sb holds " << Runs(ReadFile(fresh, "sb"));
      EXPECT_TRUE(ReadFile(fresh, "sa") == a);
      EXPECT_EQ(Unmount(&fresh), 0);
    }
    done = true;
    cleaner.join();
    // The cleaner's calls came after the swap that made the name, which had
    // taken it away by then.
    EXPECT_EQ(changed.load(), 0) << seen.load() << " copies seen";
    EXPECT_EQ(Unmount(&m), 0);
  }
}

}  // namespace
