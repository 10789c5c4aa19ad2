// The sources behind GetRandomBytes, one by one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace Common {

// Reads from getrandom(2): blocking until the kernel's pool is initialised
// when `strict` (what "/dev/random" guarantees), never blocking otherwise.
// Returns how many bytes arrived; fewer than `length` when the call is
// missing, refused or would block.
size_t ReadKernelRandom(uint8_t* buffer, size_t length, bool strict);

// A random device, opened on first use. A failed open is tried again by
// the next read instead of disabling the device for good.
class RandomDevice {
 public:
  explicit RandomDevice(std::string path) : path_(std::move(path)) {}
  ~RandomDevice();
  RandomDevice(const RandomDevice&) = delete;
  RandomDevice& operator=(const RandomDevice&) = delete;

  // Returns how many bytes arrived; fewer than `length` when the device
  // cannot be opened or a read fails or ends.
  size_t Read(uint8_t* buffer, size_t length);

 private:
  int Open();

  const std::string path_;
  std::mutex openMutex_;
  std::atomic<int> fd_{-1};
};

// Fills the buffer from a generator seeded for this call alone, from the
// clock in nanoseconds, the process and thread ids and a process-wide
// counter: weak, but no two calls, threads or processes share a sequence.
void FillFallbackRandom(uint8_t* buffer, size_t length);

struct RandomSources {
  bool useKernel;             // ask getrandom(2) first
  RandomDevice* strictDevice;  // "/dev/random"
  RandomDevice* device;        // "/dev/urandom"
};

// GetRandomBytes over the given sources.
bool GetRandomBytesFrom(RandomSources& sources, uint8_t* buffer, size_t length, bool strict);

}  // namespace Common
