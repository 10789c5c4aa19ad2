/*
 * Fills a buffer with random bytes from getrandom first, then from the random device matching the
 * requested strictness for whatever is still missing. When not strict, a fallback generator seeded
 * for that one call fills the rest. A strict request returns false if the first two sources leave
 * bytes unfilled.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/common/random_bytes.h"
#include "core/common/unix/random_sources.h"

namespace Common {
namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Mixes each input through the whole state, so that inputs cannot cancel
// out (pid A with time B against pid B with time A).
void Absorb(uint64_t& state, uint64_t value) {
  state ^= value;
  state = SplitMix64(state);
}

uint64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<uint64_t> fallbackCounter{0};

// Calls `readSome` until `length` bytes are in, it fails, or it has no more;
// returns the bytes filled.
template <typename ReadSome>
size_t FillFrom(uint8_t* buffer, size_t length, ReadSome readSome) {
  size_t filled = 0;
  while (filled < length) {
    ssize_t got = readSome(buffer + filled, length - filled);
    if (got < 0) {
      // An interrupted call is retried; any other error, or a zero return, ends the fill with what
      // has arrived so far.
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

}  // namespace

size_t ReadKernelRandom(uint8_t* buffer, size_t length, bool strict) {
  return FillFrom(buffer, length, [strict](uint8_t* at, size_t wanted) {
    // Non-strict reads pass GRND_NONBLOCK, so before the kernel's pool is ready the call fails
    // with EAGAIN and FillFrom stops with nothing filled.
    return getrandom(at, wanted, strict ? 0 : GRND_NONBLOCK);
  });
}

RandomDevice::~RandomDevice() {
  int fd = fd_.load();
  if (fd >= 0) close(fd);
}

int RandomDevice::Open() {
  int fd = fd_.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  // Double-checked: the lock lets only one thread open the device, and a failed open stores
  // nothing, so the next call tries again.
  std::lock_guard<std::mutex> lock(openMutex_);
  fd = fd_.load(std::memory_order_relaxed);
  if (fd < 0) {
    fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) fd_.store(fd, std::memory_order_release);
  }
  return fd;
}

size_t RandomDevice::Read(uint8_t* buffer, size_t length) {
  if (length == 0) return 0;
  int fd = Open();
  if (fd < 0) return 0;
  return FillFrom(buffer, length, [fd](uint8_t* at, size_t wanted) { return read(fd, at, wanted); });
}

void FillFallbackRandom(uint8_t* buffer, size_t length) {
  uint64_t state = 0;
  Absorb(state, Nanoseconds(CLOCK_REALTIME));
  Absorb(state, Nanoseconds(CLOCK_MONOTONIC));
  Absorb(state, static_cast<uint64_t>(getpid()));
  Absorb(state, static_cast<uint64_t>(gettid()));
  Absorb(state, fallbackCounter.fetch_add(1, std::memory_order_relaxed));
  // Copies eight bytes per step, and the last step copies only what is left. Length 13 copies 8
  // bytes at offset 0, then 5 at offset 8.
  for (size_t i = 0; i < length; i += 8) {
    uint64_t value = SplitMix64(state);
    std::memcpy(buffer + i, &value, length - i < 8 ? length - i : 8);
  }
}

bool GetRandomBytesFrom(RandomSources& sources, uint8_t* buffer, size_t length, bool strict) {
  if (length == 0) return true;
  size_t filled = 0;
  if (sources.useKernel) filled = ReadKernelRandom(buffer, length, strict);
  RandomDevice* device = strict ? sources.strictDevice : sources.device;
  // The device continues where getrandom stopped. For length 32 with 20 bytes from the kernel, the
  // device is asked for 12 bytes at offset 20.
  if (filled < length && device != nullptr) filled += device->Read(buffer + filled, length - filled);
  if (filled == length) return true;
  // A strict request takes no fallback bytes, so the buffer may be left holding a partial fill.
  if (strict) return false;
  FillFallbackRandom(buffer + filled, length - filled);
  return true;
}

bool GetRandomBytes(uint8_t* buffer, uint32_t length, bool strict) {
  // Never destroyed: requests may still arrive from other threads while the
  // process exits, and the kernel closes the descriptors.
  static RandomSources* sources = new RandomSources{
      true, new RandomDevice("/dev/random"), new RandomDevice("/dev/urandom")};
  return GetRandomBytesFrom(*sources, buffer, length, strict);
}

}  // namespace Common
