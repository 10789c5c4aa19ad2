// Random bytes from the kernel.
#pragma once

#include <cstdint>

namespace Common {

// Fills `length` bytes of `buffer`. Sources in order: getrandom(2), then the
// random device ("/dev/random" when `strict`, else "/dev/urandom"), whose
// open is tried again on later calls after a failure. When neither answers,
// a strict request fails (false); any other request is completed from a
// generator seeded per call with the clock, the process and thread ids and a
// counter, and never fails.
bool GetRandomBytes(uint8_t* buffer, uint32_t length, bool strict);

}  // namespace Common
