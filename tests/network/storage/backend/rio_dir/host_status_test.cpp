/*
 * Checks that ToHostStatus turns a Common::Error into the host's status integer. No error gives 0,
 * some codes are rewritten to other values and the rest pass through unchanged. A wrapped error is
 * judged by its outermost code alone.
 */
#include "core/network/storage/backend/rio_dir/host_status.h"

#include <gtest/gtest.h>

#include "core/common/error_codes.h"

QEL_ERROR_SOURCE_UNIT("tests/network/storage/backend/rio_dir/host_status_test");

namespace Network::Storage::Backend {
namespace {

TEST(HostStatusTest, OnlyTheOutermostCodeIsTranslated) {
  struct Case {
    Common::Error error;
    int status;
  };
  // The inner 0x40011 would become 0x2850002 if it were looked at; the expected 0x40003 shows that
  // only the outer code counts.
  Common::Error wrapped(0x40003, QEL_LOCATION);
  wrapped.AddInnerError(Common::Error(0x40011, QEL_LOCATION));
  const Case cases[] = {
      {Common::Error(), 0},
      {Common::Error(0x40011, QEL_LOCATION), 0x2850002},
      {Common::Error(0x40013, QEL_LOCATION), 0x2850011},
      {Common::Error(0x4000e, QEL_LOCATION), 0x2850012},
      {Common::Error(0x40025, QEL_LOCATION), 0x40025},
      {wrapped, 0x40003},
      {Common::Error(0x2800193, QEL_LOCATION), 0x2800193},
  };
  // Printing the code in hex names the failing case.
  for (const Case& c : cases) EXPECT_EQ(ToHostStatus(c.error), c.status) << std::hex << c.error.Code();
}

}  // namespace
}  // namespace Network::Storage::Backend
