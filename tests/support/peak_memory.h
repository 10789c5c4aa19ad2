// The process's peak resident size, for tests that show that a hostile input
// cannot make memory grow: the growth of the peak across the input is
// compared with a bound far below what the unbounded behaviour would need.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace Testing {

inline uint64_t PeakResidentBytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // reported in KiB
}

}  // namespace Testing
