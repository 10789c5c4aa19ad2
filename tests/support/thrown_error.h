// The Common::Error a call throws, or success when it returns:
//
//   EXPECT_EQ(Testing::ThrownError([&] { file.Read(); }).Code(), 0x40011u);
#pragma once

#include <utility>

#include "core/common/error.h"

namespace Testing {

template <typename Call>
Common::Error ThrownError(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const Common::Error& error) {
    return error;
  }
  return Common::Error();
}

}  // namespace Testing
