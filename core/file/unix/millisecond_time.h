// File times travel as milliseconds since 1970; the system takes them as a
// second and a non-negative sub-second part.
#pragma once

#include <stdint.h>
#include <time.h>

// Floor division: a time before 1970 that is not on a whole second keeps a
// valid sub-second part by taking the second below.
inline struct timespec MillisecondsToTime(int64_t milliseconds) {
  int64_t seconds = milliseconds / 1000;
  int64_t rest = milliseconds % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(rest * 1000000)};
}
