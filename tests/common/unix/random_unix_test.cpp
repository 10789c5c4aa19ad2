/*
 * Tests filling buffers with random bytes from three places: the system, device files given as
 * sources, and the fallback generator used when no device delivers. Strict requests must be met
 * entirely by a source, while other requests are completed by the fallback. Fallback output must
 * differ between processes and threads that run at the same moment.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/common/random_bytes.h"
#include "core/common/unix/random_sources.h"
#include "support/files.h"

namespace Common {
namespace {

using Block = std::array<uint8_t, 32>;

// True when all length bytes are zero; an empty range counts as all zero.
bool AllZero(const uint8_t* data, size_t length) {
  return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
}

TEST(RandomBytesTest, FillsFromTheSystemBothWays) {
  for (bool strict : {false, true}) {
    Block first{}, second{};
    EXPECT_TRUE(GetRandomBytes(first.data(), first.size(), strict));
    EXPECT_TRUE(GetRandomBytes(second.data(), second.size(), strict));
    EXPECT_NE(first, second);
  }
  // A zero-length strict request succeeds even with a null buffer.
  EXPECT_TRUE(GetRandomBytes(nullptr, 0, true));
}

TEST(RandomBytesTest, DevicesStandInForTheKernelCall) {
  RandomDevice strictDevice("/dev/random"), device("/dev/urandom");
  RandomSources sources{false, &strictDevice, &device};
  for (bool strict : {false, true}) {
    Block block{};
    EXPECT_TRUE(GetRandomBytesFrom(sources, block.data(), block.size(), strict));
    EXPECT_FALSE(AllZero(block.data(), block.size()));
  }
}

TEST(RandomBytesTest, WithoutSourcesOnlyStrictRequestsFail) {
  Testing::ScratchDir dir;
  RandomDevice strictDevice(dir / "missing-random"), device(dir / "missing-urandom");
  RandomSources sources{false, &strictDevice, &device};
  Block first{}, second{};
  // With both devices missing, non-strict requests are left to the fallback, which still yields
  // nonzero blocks that differ from each other.
  EXPECT_TRUE(GetRandomBytesFrom(sources, first.data(), first.size(), false));
  EXPECT_TRUE(GetRandomBytesFrom(sources, second.data(), second.size(), false));
  EXPECT_FALSE(AllZero(first.data(), first.size()));
  EXPECT_NE(first, second);
  Block strict{};
  EXPECT_FALSE(GetRandomBytesFrom(sources, strict.data(), strict.size(), true));
}

// A device missing at first is opened once it appears; a device that ends
// early leaves the rest to the fallback (or fails a strict request).
TEST(RandomBytesTest, DeviceOpenIsRetriedAndShortReadsAreCompleted) {
  Testing::ScratchDir dir;
  std::string path = dir / "device";
  RandomDevice device(path);
  uint8_t bytes[4];
  // The file does not exist yet, so Read gives 0 bytes; the next Read opens it once it is there.
  EXPECT_EQ(device.Read(bytes, sizeof bytes), 0u);

  Testing::WriteWhole(path, "abcd");
  EXPECT_EQ(device.Read(bytes, sizeof bytes), 4u);
  EXPECT_EQ(std::string(bytes, bytes + 4), "abcd");

  RandomDevice shortDevice(path);
  RandomSources sources{false, &shortDevice, &shortDevice};
  uint8_t block[64] = {};
  // The same four-byte file serves in both roles: it supplies "abcd", and the fallback fills the
  // other 60 bytes.
  EXPECT_TRUE(GetRandomBytesFrom(sources, block, sizeof block, false));
  EXPECT_EQ(std::string(block, block + 4), "abcd");
  EXPECT_FALSE(AllZero(block + 4, sizeof block - 4));
  // The file is read to its end, so nothing more arrives.
  EXPECT_FALSE(GetRandomBytesFrom(sources, block, sizeof block, true));
}

// Processes that fall back in the same instant must not share a sequence:
// their GUIDs name chunk sets, and a collision overwrites stored data.
TEST(FallbackRandomTest, ProcessesAndThreadsFallingBackTogetherDiffer) {
  constexpr int kChildren = 8;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Each child fills one block and writes it to the pipe in a single 32-byte write, below
    // PIPE_BUF, so blocks from different children do not interleave. _exit ends the child without
    // running inherited exit handlers.
    if (pid == 0) {
      Block block{};
      FillFallbackRandom(block.data(), block.size());
      _exit(write(fds[1], block.data(), block.size()) == static_cast<ssize_t>(block.size()) ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Closing the parent's write end lets the read loop below see end of file once every child has
  // exited.
  close(fds[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<Block> seen;
  Block block{};
  while (read(fds[0], block.data(), block.size()) == static_cast<ssize_t>(block.size())) seen.insert(block);
  close(fds[0]);
  EXPECT_EQ(seen.size(), size_t{kChildren});

  std::vector<Block> blocks(8);
  std::vector<std::thread> threads;
  for (auto& threadBlock : blocks) {
    threads.emplace_back([&threadBlock] { FillFallbackRandom(threadBlock.data(), threadBlock.size()); });
  }
  for (auto& thread : threads) thread.join();
  Block again{};
  FillFallbackRandom(again.data(), again.size());
  blocks.push_back(again);
  // Eight thread blocks plus one from the main thread must all be distinct: nine blocks, nine set
  // members.
  EXPECT_EQ(std::set<Block>(blocks.begin(), blocks.end()).size(), blocks.size());
}

TEST(FallbackRandomTest, FillsOddLengths) {
  uint8_t buffer[13] = {};
  FillFallbackRandom(buffer, 11);
  // Only the 11 requested bytes are written; the two after them stay zero.
  EXPECT_EQ(buffer[11], 0);
  EXPECT_EQ(buffer[12], 0);
  EXPECT_FALSE(AllZero(buffer, 11));
}

}  // namespace
}  // namespace Common
